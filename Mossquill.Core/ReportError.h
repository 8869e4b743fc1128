#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace Mossquill::Core {

// What a report carries of an error.
struct ReportError {
  static constexpr std::size_t MaxMessageLength = 1000;  // UTF-16 units, also for Underlying
  static constexpr std::size_t MaxStackLength = 4000;

  std::string Domain;  // qualified type name of the error
  std::int32_t Code = 0;
  std::string Message;
  // Of the nested cause: "kind 0xCODE: message" with the code as eight upper-case hex digits.
  std::optional<std::string> Underlying;
  // Absent: C++ exceptions carry no stack text.
  std::optional<std::string> Stack;

  // An aggregate error bundling exactly one error is described as that one. A null pointer gives the
  // domain "unknown".
  static ReportError From(std::exception_ptr error);
  static ReportError From(const std::exception& error);

  bool operator==(const ReportError&) const = default;
  std::string ToString() const;
};

}  // namespace Mossquill::Core
