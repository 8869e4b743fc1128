#pragma once

#include <cstddef>

#include "Router.h"

namespace Mossquill {

// Sender pictures, as the service's mails point to them:
//   GET /pictures/png, /pictures/jpeg, /pictures/gif  a small image of that media type
//   GET /pictures/typed[?type=T]      the PNG image with "Content-Type: T" as given (none without "type")
//   GET /pictures/sized/<n>           n bytes (0 to MaxBytes) of "image/png", so an empty body still has a
//   type GET /pictures/moved               sets the cookie "picture_visit=1" and redirects (302) to
//   /pictures/png GET /pictures/slow[?ms=N]         the PNG image only after N ms (default 60000)
class PicturePages {
 public:
  static constexpr std::size_t MaxBytes = 8 * 1024 * 1024;
  static void Register(Router& router);

 private:
  static void Serve(Exchange& exchange, const char* type, const char* resource);
};

}  // namespace Mossquill
