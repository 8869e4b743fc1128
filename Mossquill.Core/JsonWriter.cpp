#include <charconv>
#include <cmath>
#include <string>

#include "Json.h"

namespace Mossquill::Core {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// Decodes the well-formed UTF-8 sequence at `pos` and advances past it; anything else (overlong forms,
// encoded surrogates, values above U+10FFFF, truncated or stray bytes) gives U+FFFD and advances one byte.
char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // allowed range of the second byte
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (text.size() - pos < length || byte(pos + 1) < low || byte(pos + 1) > high) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  pos += length;
  return c;
}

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
      case '"':
        out += "\\\"";
        break;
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
        const char32_t code = NextCodePoint(value, pos);
        if (code >= 0x10000) {
          AppendUnit(out, 0xD800 + ((code - 0x10000) >> 10));
          AppendUnit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
          AppendUnit(out, code);
        }
        continue;  // NextCodePoint advanced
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
