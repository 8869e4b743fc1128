#pragma once

#include <cstdint>
#include <string>

#include "Errors.h"
#include "Platform/Windowing/WindowsNumbers.h"

namespace Mossquill {

// A failure of the web view layer. Code() carries a Windows-style result number (ResultCode: FileNotFound
// for a missing runtime, AccessDenied for an unusable folder, SharingViolation for a folder held by another
// process, InvalidArgument, InvalidState, Aborted, Timeout for a script without an answer in time), so
// callers can print it as eight hexadecimal digits the way the program reports every web view failure.
class WebViewError : public Core::Error {
 public:
  WebViewError(const std::string& message, std::int32_t code) : Core::Error(message, code) {}
};

}  // namespace Mossquill
