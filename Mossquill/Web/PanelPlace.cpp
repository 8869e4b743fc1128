#include "Web/PanelPlace.h"

#include <charconv>
#include <vector>

namespace Mossquill {

namespace {

bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::optional<std::int32_t> ParseInteger(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read as a magnitude, so that the most negative value still fits.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude > std::uint64_t(INT32_MAX) + 1) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > std::uint64_t(INT32_MAX)) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

}  // namespace

std::optional<PanelPlace> PanelPlace::Parse(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t blank = text.find(' ', start);
    pieces.push_back(
        text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  if (pieces.size() != 4) return std::nullopt;
  std::int32_t values[4];
  for (int i = 0; i < 4; ++i) {
    const auto value = ParseInteger(pieces[i]);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  return PanelPlace{values[0], values[1], values[2], values[3]};
}

std::string PanelPlace::Format() const {
  // std::to_string never groups digits or uses the locale's digits.
  return std::to_string(X) + " " + std::to_string(Y) + " " + std::to_string(Width) + " " +
         std::to_string(Height);
}

std::string PanelPlace::ToString() const {
  return "PanelPlace { X = " + std::to_string(X) + ", Y = " + std::to_string(Y) +
         ", Width = " + std::to_string(Width) + ", Height = " + std::to_string(Height) + " }";
}

}  // namespace Mossquill
