#pragma once

#include "Router.h"
#include "Sessions.h"

namespace Mossquill {

// Signing in and out with a name, as the pages' own form does (a demo account: any name signs in). Each
// sign-in is a session of its own; the return path must be one of this service, else the start page.
//   GET  /signin[?user=NAME&return=R]   sets the session cookie, 302 to R
//   POST /signin  form user=NAME[&return=R]   the same, 303 to R
//   GET  /signout[?return=R]            forgets the request's sessions and clears the cookie, 302 to R
//   POST /signout form [return=R]       the same, 303 to R
// A missing or blank name signs in "ada"; a name is at most 64 characters.
class SignInPages {
 public:
  static void Register(Router& router, Sessions& sessions);

  // Whether a return path stays on this service: it begins with one "/" and holds no backslash.
  static bool IsOwnPath(std::string_view path);
};

}  // namespace Mossquill
