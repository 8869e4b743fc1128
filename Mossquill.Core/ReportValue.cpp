#include "ReportValue.h"

#include <cmath>

#include "Errors.h"
#include "Json.h"
#include "Text.h"

namespace Mossquill::Core {

ReportValue::ReportValue(std::string text)
    : value_(Utf16::Length(text) > MaxTextLength ? Utf16::Cut(text, MaxTextLength) : std::move(text)) {}

ReportValue::ReportValue(std::string_view text) : value_(Utf16::Cut(text, MaxTextLength)) {}

ReportValue::ReportValue(const char* text)
    : ReportValue(text == nullptr ? std::string_view() : std::string_view(text)) {}

ReportValue::ReportValue(double number) : value_(std::isfinite(number) ? number : 0.0) {}

const std::string* ReportValue::AsText() const noexcept {
  static const std::string empty;
  if (value_.index() == 0) return &empty;
  return std::get_if<std::string>(&value_);
}

std::optional<double> ReportValue::AsNumber() const noexcept {
  if (const double* number = std::get_if<double>(&value_)) return *number;
  return std::nullopt;
}

std::optional<bool> ReportValue::AsBool() const noexcept {
  if (const bool* value = std::get_if<bool>(&value_)) return *value;
  return std::nullopt;
}

std::string ReportValue::ToString() const {
  if (const double* number = std::get_if<double>(&value_)) return JsonWriter::FormatNumber(*number);
  if (const bool* value = std::get_if<bool>(&value_)) return *value ? "True" : "False";
  return *AsText();
}

std::size_t ReportValue::Hash() const noexcept {
  if (const double* number = std::get_if<double>(&value_)) return std::hash<double>{}(*number);
  if (const bool* value = std::get_if<bool>(&value_)) return std::hash<bool>{}(*value);
  return std::hash<std::string_view>{}(*AsText());
}

void ReportValue::Write(JsonWriter& writer, std::string_view name) const {
  if (const double* number = std::get_if<double>(&value_)) {
    writer.Number(name, *number);
  } else if (const bool* value = std::get_if<bool>(&value_)) {
    writer.Bool(name, *value);
  } else {
    writer.String(name, *AsText());
  }
}

ReportValue ReportValue::Read(const JsonValue& element) {
  switch (element.Kind()) {
    case JsonKind::Number:
      try {
        return ReportValue(element.Double());
      } catch (const OverflowError&) {
        throw FormatError("A report value is a number out of range.");
      }
    case JsonKind::True:
      return ReportValue(true);
    case JsonKind::False:
      return ReportValue(false);
    case JsonKind::String:
      return ReportValue(std::string_view(element.String()));
    case JsonKind::Null:
      return ReportValue(std::string());
    case JsonKind::Array:
    case JsonKind::Object:
      break;
  }
  throw FormatError("A report value must be a text, a number or a boolean.");
}

bool operator==(const ReportValue& a, const ReportValue& b) noexcept {
  if (a.value_.index() == b.value_.index()) return a.value_ == b.value_;
  // Nothing equals the empty text.
  const std::string* textA = a.AsText();
  const std::string* textB = b.AsText();
  return textA != nullptr && textB != nullptr && *textA == *textB;
}

}  // namespace Mossquill::Core
