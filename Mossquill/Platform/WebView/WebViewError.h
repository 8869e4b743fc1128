#pragma once

#include <cstdint>
#include <string>

#include "Errors.h"

namespace Mossquill {

// A failure of the web view layer. Code() carries a Windows-style result number, so callers can print it as
// eight hexadecimal digits the way the program reports every web view failure.
class WebViewError : public Core::Error {
 public:
  static constexpr std::int32_t FileNotFound = static_cast<std::int32_t>(0x80070002);      // runtime missing
  static constexpr std::int32_t AccessDenied = static_cast<std::int32_t>(0x80070005);      // folder unusable
  static constexpr std::int32_t SharingViolation = static_cast<std::int32_t>(0x80070020);  // folder held
  static constexpr std::int32_t InvalidArgument = static_cast<std::int32_t>(0x80070057);
  static constexpr std::int32_t InvalidState = static_cast<std::int32_t>(0x8007139F);
  static constexpr std::int32_t Aborted = static_cast<std::int32_t>(0x80004004);
  static constexpr std::int32_t Timeout = static_cast<std::int32_t>(0x800705B4);  // no answer in time

  WebViewError(const std::string& message, std::int32_t code) : Core::Error(message, code) {}
};

}  // namespace Mossquill
