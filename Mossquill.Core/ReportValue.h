#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace Mossquill::Core {

class JsonValue;
class JsonWriter;

// One report property value: a text, a number or a boolean. A default value holds nothing and counts as
// the empty text everywhere. The conversions are implicit so that callers can write properties in place.
class ReportValue {
 public:
  static constexpr std::size_t MaxTextLength = 300;  // UTF-16 units

  ReportValue() = default;
  ReportValue(std::string text);  // cut to MaxTextLength
  ReportValue(std::string_view text);
  ReportValue(const char* text);  // null counts as the empty text
  ReportValue(double number);     // NaN and infinities become 0
  ReportValue(bool value) : value_(value) {}
  // Any integer (int32, int64, sizes ...), held as the nearest double. Character types are left out so that
  // a stray char never turns into a number.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
           !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>)
      ReportValue(T number)
      : ReportValue(static_cast<double>(number)) {}

  // The held text, or null for a number or a boolean; nothing reads as the empty text.
  const std::string* AsText() const noexcept;
  std::optional<double> AsNumber() const noexcept;
  std::optional<bool> AsBool() const noexcept;

  // Invariant text: the text itself, "1500" or "0.25", "True" or "False", "" for nothing.
  std::string ToString() const;
  std::size_t Hash() const noexcept;

  // One named member: a boolean, a number, or a string ("" for nothing).
  void Write(JsonWriter& writer, std::string_view name) const;
  // A number, boolean, string (cut) or null (the empty text); FormatError for an object, an array or a
  // number out of range.
  static ReportValue Read(const JsonValue& element);

  friend bool operator==(const ReportValue& a, const ReportValue& b) noexcept;

 private:
  std::variant<std::monostate, std::string, double, bool> value_;
};

}  // namespace Mossquill::Core

template <>
struct std::hash<Mossquill::Core::ReportValue> {
  std::size_t operator()(const Mossquill::Core::ReportValue& value) const noexcept { return value.Hash(); }
};
