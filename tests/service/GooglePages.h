#pragma once

#include "Router.h"
#include "Sessions.h"

namespace Mossquill {

// The service's side of Google sign-in through the system browser. The start page stands in for Google: it
// keeps the challenge ("state") under a new one-use token and sends the browser straight back to the
// program's link. The finish page takes the token with the proof, checks that the proof's S256 challenge is
// the state, signs a session in (Sessions, as the sign-in form does) and goes to the return path.
//   GET /api/windows/google?state=S&return=R         302 to mossquill-windows://signed-in?token=T&return=R
//   GET /api/windows/google/finish?token=T&proof=P&return=R
//       302 to R with the session cookie; 403 {"error": "bad_token" | "bad_proof"}; 400 when a
//       parameter is missing or the return path is not one of this service
class GooglePages {
 public:
  static void Register(Router& router, Sessions& sessions);
};

}  // namespace Mossquill
