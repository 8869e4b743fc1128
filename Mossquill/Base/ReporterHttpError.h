#pragma once

#include <string>

#include "Errors.h"

namespace Mossquill {

// A report upload that failed on the way: no answer (a connection failure or the request's time-out), or a
// status that the service takes as a failure. The sender retries these with the back-off.
class ReporterHttpError : public Core::Error {
 public:
  explicit ReporterHttpError(const std::string& message, int status = 0) : Core::Error(message, status) {}
  int Status() const noexcept { return Code(); }
};

}  // namespace Mossquill
