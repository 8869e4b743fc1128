#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "Json.h"
#include "Text.h"

namespace Mossquill::Core {

namespace {

const char* KindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::False:
    case JsonKind::True:
      return "a boolean";
    case JsonKind::Number:
      return "a number";
    case JsonKind::String:
      return "a string";
    case JsonKind::Array:
      return "an array";
    case JsonKind::Object:
      return "an object";
  }
  return "unknown";
}

[[noreturn]] void WrongKind(JsonKind actual, const char* wanted) {
  throw InvalidOperationError(std::string("JSON value is ") + KindName(actual) + ", not " + wanted);
}

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  const char32_t c = Utf8::Next(text, next);
  if (c == 0xFFFD && text.substr(pos, 3) != "\xEF\xBF\xBD") return 0;  // Next's stand-in for bad bytes
  return next - pos;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Rough decimal magnitude of a valid JSON number: the power of ten of its first significant digit, plus one.
// Only used to tell overflow from underflow, which lie hundreds of orders apart.
long long DecimalScale(std::string_view number) {
  std::size_t i = number[0] == '-' ? 1 : 0;
  long long scale = 0;
  bool significant = false;
  for (; i < number.size() && IsDigit(number[i]); ++i) {
    if (number[i] != '0') significant = true;
    if (significant) ++scale;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && IsDigit(number[i]); ++i) {
      if (number[i] != '0') significant = true;
      if (!significant) --scale;
    }
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool negative = number[i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    long long exponent = 0;
    for (; i < number.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[i] - '0');
    }
    scale += negative ? -exponent : exponent;
  }
  return scale;
}

template <typename T>
std::optional<T> ReadInteger(std::string_view number) {
  if (number.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace

// Parses without recursion: open containers live on an explicit stack bounded by the depth limit.
class JsonReader {
 public:
  JsonReader(std::string_view text, int maxDepth) : text_(text), maxDepth_(maxDepth) {}

  JsonValue Read() {
    SkipWhiteSpace();
    if (AtEnd()) Fail("the text is empty");
    JsonValue value;
    bool haveValue = false;
    while (true) {
      if (!haveValue) {
        SkipWhiteSpace();
        if (AtEnd()) Fail("expected a value, found the end of the text");
        const char c = text_[pos_];
        if (c == '{' || c == '[') {
          if (static_cast<long long>(open_.size()) >= maxDepth_) {
            Fail("nesting deeper than " + std::to_string(maxDepth_) + " levels");
          }
          Open& open = open_.emplace_back();
          open.Start = pos_;
          open.Value.kind_ = c == '{' ? JsonKind::Object : JsonKind::Array;
          ++pos_;
          SkipWhiteSpace();
          const char close = c == '{' ? '}' : ']';
          if (!AtEnd() && text_[pos_] == close) {
            ++pos_;
            value = CloseTop();
            haveValue = true;
          } else if (c == '{') {
            ReadKey();
          }
          continue;
        }
        value = ReadScalar();
        haveValue = true;
      }
      // A value is complete: hand it to the enclosing container, or finish.
      if (open_.empty()) break;
      Open& top = open_.back();
      const bool object = top.Value.kind_ == JsonKind::Object;
      if (object) {
        top.Value.members_.emplace_back(std::move(top.Key), std::move(value));
      } else {
        top.Value.items_.push_back(std::move(value));
      }
      SkipWhiteSpace();
      if (AtEnd()) Fail(object ? "unterminated object" : "unterminated array");
      const char c = text_[pos_];
      if (c == ',') {
        ++pos_;
        if (object) ReadKey();
        haveValue = false;
      } else if (c == (object ? '}' : ']')) {
        ++pos_;
        value = CloseTop();
      } else {
        Fail(object ? "expected ',' or '}' after an object member"
                    : "expected ',' or ']' after an array item");
      }
    }
    SkipWhiteSpace();
    if (!AtEnd()) Fail("unexpected text after the value");
    return value;
  }

 private:
  struct Open {
    JsonValue Value;
    std::string Key;  // name of the member whose value is being read
    std::size_t Start = 0;
  };

  [[noreturn]] void Fail(const std::string& problem) const { FailAt(problem, pos_); }

  [[noreturn]] static void FailAt(const std::string& problem, std::size_t offset) {
    throw JsonError("invalid JSON at byte " + std::to_string(offset) + ": " + problem, offset);
  }

  bool AtEnd() const { return pos_ >= text_.size(); }

  void SkipWhiteSpace() {
    while (!AtEnd() && IsWhiteSpace(text_[pos_])) ++pos_;
  }

  JsonValue CloseTop() {
    JsonValue value = std::move(open_.back().Value);
    value.raw_ = text_.substr(open_.back().Start, pos_ - open_.back().Start);
    open_.pop_back();
    return value;
  }

  // The member name and its colon; the value follows.
  void ReadKey() {
    SkipWhiteSpace();
    if (AtEnd() || text_[pos_] != '"') Fail("expected a member name in double quotes");
    open_.back().Key = ReadString();
    SkipWhiteSpace();
    if (AtEnd() || text_[pos_] != ':') Fail("expected ':' after a member name");
    ++pos_;
  }

  JsonValue ReadScalar() {
    JsonValue value;
    const std::size_t start = pos_;
    const char c = text_[pos_];
    if (c == '"') {
      value.kind_ = JsonKind::String;
      value.text_ = ReadString();
    } else if (c == '-' || IsDigit(c)) {
      value.kind_ = JsonKind::Number;
      ReadNumber();
    } else if (ReadLiteral("true")) {
      value.kind_ = JsonKind::True;
    } else if (ReadLiteral("false")) {
      value.kind_ = JsonKind::False;
    } else if (ReadLiteral("null")) {
      value.kind_ = JsonKind::Null;
    } else if (c == ']' || c == '}') {
      Fail(std::string("expected a value, found '") + c + "'");
    } else {
      Fail("expected a value");
    }
    value.raw_ = text_.substr(start, pos_ - start);
    return value;
  }

  bool ReadLiteral(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  void ReadDigits(const char* what) {
    if (AtEnd() || !IsDigit(text_[pos_])) Fail(std::string("expected a digit ") + what);
    while (!AtEnd() && IsDigit(text_[pos_])) ++pos_;
  }

  void ReadNumber() {
    if (text_[pos_] == '-') ++pos_;
    if (!AtEnd() && text_[pos_] == '0') {
      ++pos_;
      if (!AtEnd() && IsDigit(text_[pos_])) Fail("a number may not start with a zero");
    } else {
      ReadDigits("in the number");
    }
    if (!AtEnd() && text_[pos_] == '.') {
      ++pos_;
      ReadDigits("after the decimal point");
    }
    if (!AtEnd() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!AtEnd() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      ReadDigits("in the exponent");
    }
  }

  int HexDigit() {
    if (AtEnd()) Fail("unterminated \\u escape");
    const char c = text_[pos_++];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    FailAt("invalid hexadecimal digit in a \\u escape", pos_ - 1);
  }

  // After "\u": the four hex digits.
  char32_t ReadUnit() {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) unit = unit * 16 + static_cast<char32_t>(HexDigit());
    return unit;
  }

  // From the opening quote to past the closing one; gives the decoded text.
  std::string ReadString() {
    const std::size_t start = pos_;
    ++pos_;
    std::string out;
    while (true) {
      // Copy runs of plain characters in one go.
      const std::size_t run = pos_;
      while (!AtEnd()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++pos_;
          continue;
        }
        const std::size_t length = Utf8SequenceLength(text_, pos_);
        if (length == 0) Fail("invalid UTF-8");
        pos_ += length;
      }
      out.append(text_.substr(run, pos_ - run));
      if (AtEnd()) FailAt("unterminated string", start);
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') Fail("unescaped control character in a string");
      const std::size_t escape = pos_;
      ++pos_;
      if (AtEnd()) FailAt("unterminated string", start);
      switch (text_[pos_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t unit = ReadUnit();
          if (unit >= 0xDC00 && unit <= 0xDFFF) FailAt("lone low surrogate escape", escape);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") FailAt("lone high surrogate escape", escape);
            pos_ += 2;
            const char32_t low = ReadUnit();
            if (low < 0xDC00 || low > 0xDFFF) FailAt("lone high surrogate escape", escape);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          Utf8::Append(out, unit);
          break;
        }
        default:
          FailAt("invalid escape sequence", escape);
      }
    }
  }

  std::string_view text_;
  long long maxDepth_;
  std::size_t pos_ = 0;
  std::vector<Open> open_;
};

JsonDocument JsonDocument::Parse(std::string_view text, int maxDepth) {
  JsonDocument document;
  document.source_ = std::make_unique<const std::string>(text);
  document.root_ = std::make_unique<JsonValue>(JsonReader(*document.source_, maxDepth).Read());
  return document;
}

JsonValue::~JsonValue() {
  if (items_.empty() && members_.empty()) return;
  // Hollow out the tree level by level; each value then dies with only leaves below it.
  std::vector<JsonValue> pending;
  const auto detach = [&pending](JsonValue& value) {
    for (auto& item : value.items_) {
      if (!item.items_.empty() || !item.members_.empty()) pending.push_back(std::move(item));
    }
    for (auto& member : value.members_) {
      if (!member.second.items_.empty() || !member.second.members_.empty()) {
        pending.push_back(std::move(member.second));
      }
    }
  };
  detach(*this);
  while (!pending.empty()) {
    JsonValue value = std::move(pending.back());
    pending.pop_back();
    detach(value);
  }
}

const std::string& JsonValue::String() const {
  if (kind_ != JsonKind::String) WrongKind(kind_, "a string");
  return text_;
}

bool JsonValue::Bool() const {
  if (!IsBool()) WrongKind(kind_, "a boolean");
  return kind_ == JsonKind::True;
}

std::string_view JsonValue::NumberText() const {
  if (kind_ != JsonKind::Number) WrongKind(kind_, "a number");
  return raw_;
}

double JsonValue::Double() const {
  const std::string_view text = NumberText();
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    if (DecimalScale(text) > 0) {
      throw OverflowError("JSON number " + std::string(text) + " is outside the range of a double");
    }
    return text[0] == '-' ? -0.0 : 0.0;  // below the smallest subnormal: the nearest double is zero
  }
  if (error != std::errc{} || end != text.data() + text.size()) {
    throw InvalidOperationError("JSON number " + std::string(text) + " cannot be read as a double");
  }
  return value;
}

std::optional<std::int32_t> JsonValue::TryInt32() const {
  return ReadInteger<std::int32_t>(NumberText());
}

std::optional<std::int64_t> JsonValue::TryInt64() const {
  return ReadInteger<std::int64_t>(NumberText());
}

const std::vector<std::pair<std::string, JsonValue>>& JsonValue::Members() const {
  if (kind_ != JsonKind::Object) WrongKind(kind_, "an object");
  return members_;
}

const JsonValue* JsonValue::Find(std::string_view name) const {
  const auto& members = Members();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

const std::vector<JsonValue>& JsonValue::Items() const {
  if (kind_ != JsonKind::Array) WrongKind(kind_, "an array");
  return items_;
}

}  // namespace Mossquill::Core
