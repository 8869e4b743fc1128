#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Errors.h"

namespace Mossquill::Core {

// A JSON syntax error (RFC 8259, strict), including invalid UTF-8, lone surrogate escapes and nesting deeper
// than the reader's limit. Deliberately not a FormatError: callers tell the two apart.
class JsonError : public Error {
 public:
  JsonError(const std::string& message, std::size_t offset) : Error(message), offset_(offset) {}
  std::size_t Offset() const noexcept { return offset_; }  // byte offset in the source

 private:
  std::size_t offset_;
};

enum class JsonKind { Null, False, True, Number, String, Array, Object };

// One value of a parsed document. Valid only while its JsonDocument lives.
// Accessors of the wrong kind raise InvalidOperationError.
class JsonValue {
 public:
  JsonValue() = default;
  JsonValue(const JsonValue&) = default;
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(const JsonValue&) = default;
  JsonValue& operator=(JsonValue&&) noexcept = default;
  ~JsonValue();  // iterative, so deep documents cannot exhaust the stack

  JsonKind Kind() const noexcept { return kind_; }
  bool IsNull() const noexcept { return kind_ == JsonKind::Null; }
  bool IsBool() const noexcept { return kind_ == JsonKind::True || kind_ == JsonKind::False; }
  bool IsNumber() const noexcept { return kind_ == JsonKind::Number; }
  bool IsString() const noexcept { return kind_ == JsonKind::String; }
  bool IsArray() const noexcept { return kind_ == JsonKind::Array; }
  bool IsObject() const noexcept { return kind_ == JsonKind::Object; }

  // The value's exact source text, white space inside it included.
  std::string_view Raw() const noexcept { return raw_; }

  const std::string& String() const;  // decoded UTF-8 text of a string
  bool Bool() const;
  std::string_view NumberText() const;           // literal text of a number ("7.50", "-0", "1e3")
  double Double() const;                         // nearest double; OverflowError when out of range (1e400)
  std::optional<std::int32_t> TryInt32() const;  // a number written without fraction or exponent, in range
  std::optional<std::int64_t> TryInt64() const;  // likewise for 64 bits

  // Object members in source order, repeated names included.
  const std::vector<std::pair<std::string, JsonValue>>& Members() const;
  // The last member of that name, or null when there is none.
  const JsonValue* Find(std::string_view name) const;
  const std::vector<JsonValue>& Items() const;  // array items

 private:
  friend class JsonReader;
  JsonKind kind_ = JsonKind::Null;
  std::string_view raw_;
  std::string text_;  // decoded string
  std::vector<JsonValue> items_;
  std::vector<std::pair<std::string, JsonValue>> members_;
};

// A parsed JSON text. Owns the source, which the values' Raw() point into.
class JsonDocument {
 public:
  static constexpr int DefaultMaxDepth = 64;
  // Raises JsonError on any syntax error. The whole text must be one value (white space around it allowed).
  static JsonDocument Parse(std::string_view text, int maxDepth = DefaultMaxDepth);
  const JsonValue& Root() const noexcept { return *root_; }

 private:
  std::unique_ptr<const std::string> source_;
  std::unique_ptr<JsonValue> root_;
};

// Compact JSON writer (no white space between tokens). Misuse (a value in an object without a key, a key
// outside an object, an end that does not match, a second root value) raises InvalidOperationError. Strings
// are escaped the one way the program's formats use: \\ \n \r \t \b \f as short forms; every other
// character below U+0020, every character outside printable ASCII and each of " & ' + < > ` as \uXXXX with
// upper-case hex (surrogate pairs beyond the BMP). Input strings must be valid UTF-8; invalid sequences are
// written as U+FFFD, never as lone surrogates.
class JsonWriter {
 public:
  void StartObject();
  void EndObject();
  void StartArray();
  void EndArray();
  void Key(std::string_view name);
  void String(std::string_view value);
  void Null();
  void Bool(bool value);
  void Number(double value);  // shortest round-trip form, see FormatNumber
  void Integer(std::int64_t value);
  void RawValue(std::string_view json);  // already valid JSON text, written as is

  // Shorthands for a named member.
  void String(std::string_view name, std::string_view value) {
    Key(name);
    String(value);
  }
  void Bool(std::string_view name, bool value) {
    Key(name);
    Bool(value);
  }
  void Number(std::string_view name, double value) {
    Key(name);
    Number(value);
  }
  void Integer(std::string_view name, std::int64_t value) {
    Key(name);
    Integer(value);
  }
  void Null(std::string_view name) {
    Key(name);
    Null();
  }

  const std::string& Text() const noexcept { return out_; }  // UTF-8
  std::string Take() { return std::move(out_); }

  // Shortest text that reads back as the same double: exponent form ("1E+15", "1.5E-05") when the magnitude
  // is 1e15 or more or below 1e-4, else plain ("1500", "0.25", "-0"). NaN and infinities give "0".
  static std::string FormatNumber(double value);
  // The escaped JSON string literal, quotes included.
  static std::string Quote(std::string_view value);

 private:
  struct Level {
    bool IsObject = false;
    bool NeedComma = false;
  };
  void BeforeValue();
  void End(bool object);
  static void AppendQuoted(std::string& out, std::string_view value);
  std::string out_;
  std::vector<Level> open_;  // one per open container
  bool afterKey_ = false;
  bool done_ = false;  // the root value has been started
};

}  // namespace Mossquill::Core
