#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace Mossquill::Core {

// Base of the program's own error kinds. Causes are attached the standard way:
// std::throw_with_nested(FormatError("...")) inside a catch block.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::int32_t code = 0)
      : std::runtime_error(message), code_(code) {}
  std::int32_t Code() const noexcept { return code_; }

 private:
  std::int32_t code_;
};

// Text that does not have the shape a format requires.
class FormatError : public Error {
 public:
  using Error::Error;
};

// An operation that does not apply to the value it was asked of (a JSON member looked up on an array, a
// number read from a string).
class InvalidOperationError : public Error {
 public:
  using Error::Error;
};

// Data that was read correctly but failed verification (a bad update package or feed).
class InvalidDataError : public Error {
 public:
  using Error::Error;
};

// A value too large for the type it is converted to.
class OverflowError : public Error {
 public:
  using Error::Error;
};

// Bundles several errors that happened together.
class AggregateError : public Error {
 public:
  AggregateError(const std::string& message, std::vector<std::exception_ptr> inner)
      : Error(message), inner_(std::move(inner)) {}
  const std::vector<std::exception_ptr>& Inner() const noexcept { return inner_; }

 private:
  std::vector<std::exception_ptr> inner_;
};

// What the program records of an error.
struct ErrorFacts {
  std::string Kind;          // qualified type name, e.g. "Mossquill::Core::FormatError", "std::system_error"
  std::int32_t Code = 0;     // Error::Code(), std::system_error's value, else 0
  std::string Message;       // what()
  std::exception_ptr Inner;  // the nested cause, or null
};

ErrorFacts Describe(const std::exception& e);
// A non-std exception gives Kind "unknown"; a null pointer gives empty facts.
ErrorFacts Describe(std::exception_ptr e);

// The cause attached with std::throw_with_nested, or null.
std::exception_ptr InnerOf(const std::exception& e);

}  // namespace Mossquill::Core
