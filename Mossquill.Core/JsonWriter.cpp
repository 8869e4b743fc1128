#include <charconv>
#include <cmath>
#include <string>

#include "Json.h"
#include "Text.h"

namespace Mossquill::Core {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

void AppendUnit(std::string& out, char32_t unit) {
  const char escape[] = {'\\',
                         'u',
                         HexDigits[(unit >> 12) & 0xF],
                         HexDigits[(unit >> 8) & 0xF],
                         HexDigits[(unit >> 4) & 0xF],
                         HexDigits[unit & 0xF]};
  out.append(escape, sizeof escape);
}

bool NeedsEscape(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '&':
    case '\'':
    case '+':
    case '<':
    case '>':
    case '`':
      return true;
    default:
      return c < 0x20 || c >= 0x7F;
  }
}

}  // namespace

void JsonWriter::AppendQuoted(std::string& out, std::string_view value) {
  out += '"';
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t run = pos;
    while (pos < value.size() && !NeedsEscape(static_cast<unsigned char>(value[pos]))) ++pos;
    out.append(value.substr(run, pos - run));
    if (pos == value.size()) break;
    const char c = value[pos];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default: {
        const char32_t code = Utf8::Next(value, pos);
        if (code >= 0x10000) {
          AppendUnit(out, 0xD800 + ((code - 0x10000) >> 10));
          AppendUnit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
          AppendUnit(out, code);
        }
        continue;  // Next advanced past the character
      }
    }
    ++pos;
  }
  out += '"';
}

std::string JsonWriter::Quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  AppendQuoted(out, value);
  return out;
}

std::string JsonWriter::FormatNumber(double value) {
  if (!std::isfinite(value)) return "0";
  if (value == 0) return std::signbit(value) ? "-0" : "0";

  // Shortest round-trip digits and the decimal exponent of the first one.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  int exponent = 0;
  const std::string_view exponentText = scientific.substr(e + 1);
  std::from_chars(exponentText.data() + (exponentText[0] == '+' ? 1 : 0),
                  exponentText.data() + exponentText.size(), exponent);

  std::string out;
  if (value < 0) out += '-';
  if (exponent >= 15 || exponent < -4) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'E';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
  }
  return out;
}

void JsonWriter::BeforeValue() {
  if (open_.empty()) {
    if (done_) throw InvalidOperationError("JSON writer: the root value is already written");
    done_ = true;
    return;
  }
  Level& level = open_.back();
  if (level.IsObject) {
    if (!afterKey_) throw InvalidOperationError("JSON writer: a value inside an object needs a key");
    afterKey_ = false;
    return;
  }
  if (level.NeedComma) out_ += ',';
  level.NeedComma = true;
}

void JsonWriter::End(bool object) {
  if (open_.empty() || open_.back().IsObject != object) {
    throw InvalidOperationError(object ? "JSON writer: no object to end" : "JSON writer: no array to end");
  }
  if (afterKey_) throw InvalidOperationError("JSON writer: a key without a value");
  open_.pop_back();
  out_ += object ? '}' : ']';
}

void JsonWriter::StartObject() {
  BeforeValue();
  out_ += '{';
  open_.push_back({true, false});
}

void JsonWriter::EndObject() {
  End(true);
}

void JsonWriter::StartArray() {
  BeforeValue();
  out_ += '[';
  open_.push_back({false, false});
}

void JsonWriter::EndArray() {
  End(false);
}

void JsonWriter::Key(std::string_view name) {
  if (open_.empty() || !open_.back().IsObject)
    throw InvalidOperationError("JSON writer: a key outside an object");
  if (afterKey_) throw InvalidOperationError("JSON writer: two keys in a row");
  Level& level = open_.back();
  if (level.NeedComma) out_ += ',';
  level.NeedComma = true;
  AppendQuoted(out_, name);
  out_ += ':';
  afterKey_ = true;
}

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  AppendQuoted(out_, value);
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Number(double value) {
  BeforeValue();
  out_ += FormatNumber(value);
}

void JsonWriter::Integer(std::int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::RawValue(std::string_view json) {
  BeforeValue();
  out_ += json;
}

}  // namespace Mossquill::Core
