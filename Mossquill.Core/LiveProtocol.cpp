#include "LiveProtocol.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "Errors.h"
#include "Text.h"

namespace Mossquill::Core {

namespace {

constexpr std::array<std::string_view, 3> ErrorTypes{"subscribe_error", "connection_error", "error"};

// Milliseconds written as a JSON number literal, as 100 ns ticks cut toward zero; nothing when the value does
// not fit. Worked on the decimal digits so that "1500.5" is exact and a huge exponent cannot overflow.
std::optional<Ticks> MillisecondsToTicks(std::string_view literal) {
  constexpr int TicksPerMillisecondDigits = 4;  // 10^4 ticks per millisecond
  constexpr long ExponentLimit = 100'000;       // far beyond any value that fits, or any that is not zero

  std::size_t pos = 0;
  const bool negative = pos < literal.size() && literal[pos] == '-';
  if (negative) ++pos;
  std::string digits;
  long exponent = 0;
  while (pos < literal.size() && literal[pos] >= '0' && literal[pos] <= '9') digits += literal[pos++];
  if (pos < literal.size() && literal[pos] == '.') {
    ++pos;
    while (pos < literal.size() && literal[pos] >= '0' && literal[pos] <= '9') {
      digits += literal[pos++];
      --exponent;
    }
  }
  if (pos < literal.size() && (literal[pos] == 'e' || literal[pos] == 'E')) {
    ++pos;
    bool negativeExponent = false;
    if (pos < literal.size() && (literal[pos] == '+' || literal[pos] == '-'))
      negativeExponent = literal[pos++] == '-';
    long written = 0;
    while (pos < literal.size() && literal[pos] >= '0' && literal[pos] <= '9') {
      written = std::min(written * 10 + (literal[pos++] - '0'), ExponentLimit);
    }
    exponent += negativeExponent ? -written : written;
  }
  if (pos != literal.size() || digits.empty()) return std::nullopt;

  const std::size_t firstSignificant = digits.find_first_not_of('0');
  if (firstSignificant == std::string::npos) return Ticks(0);
  digits.erase(0, firstSignificant);

  const long shift = exponent + TicksPerMillisecondDigits;
  if (shift < 0) {
    const std::size_t drop = static_cast<std::size_t>(-shift);
    if (drop >= digits.size()) return Ticks(0);
    digits.resize(digits.size() - drop);
  } else {
    if (digits.size() + static_cast<std::size_t>(shift) > std::numeric_limits<std::int64_t>::digits10 + 1) {
      return std::nullopt;
    }
    digits.append(static_cast<std::size_t>(shift), '0');
  }

  std::uint64_t magnitude = 0;
  for (char c : digits) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  const auto ticks = static_cast<std::int64_t>(magnitude);
  return Ticks(negative ? -ticks : ticks);
}

// "[-][d.]hh:mm:ss[.fffffff]", the usual text of a duration.
std::string FormatDuration(Ticks duration) {
  const std::int64_t ticks = duration.count();
  const bool negative = ticks < 0;
  // The most negative count has no positive counterpart; unsigned arithmetic handles it.
  const std::uint64_t magnitude =
      negative ? std::uint64_t(0) - static_cast<std::uint64_t>(ticks) : static_cast<std::uint64_t>(ticks);
  constexpr std::uint64_t PerSecond = 10'000'000;
  const std::uint64_t fraction = magnitude % PerSecond;
  const std::uint64_t totalSeconds = magnitude / PerSecond;
  const std::uint64_t days = totalSeconds / 86'400;
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%s", negative ? "-" : "");
  if (days > 0)
    length += std::snprintf(buffer + length, sizeof buffer - length, "%llu.", (unsigned long long)days);
  length +=
      std::snprintf(buffer + length, sizeof buffer - length, "%02llu:%02llu:%02llu",
                    (unsigned long long)(totalSeconds / 3600 % 24),
                    (unsigned long long)(totalSeconds / 60 % 60), (unsigned long long)(totalSeconds % 60));
  if (fraction > 0)
    std::snprintf(buffer + length, sizeof buffer - length, ".%07llu", (unsigned long long)fraction);
  return buffer;
}

bool IsErrorType(std::string_view type) {
  for (std::string_view candidate : ErrorTypes) {
    if (type == candidate) return true;
  }
  return false;
}

std::optional<LiveProtocol::Message> ReadMessage(const JsonValue& root, std::string_view text) {
  if (!root.IsObject()) return std::nullopt;
  const JsonValue* type = root.Find("type");
  if (type == nullptr || !type->IsString()) return std::nullopt;

  LiveProtocol::Message message;
  message.Type = type->String();
  if (const JsonValue* event = root.Find("event")) {
    message.Event = event->IsString() ? event->String() : std::string(event->Raw());
  }
  if (const JsonValue* timeout = root.Find("connectionTimeoutMs");
      timeout != nullptr && timeout->IsNumber()) {
    message.KeepAlive = MillisecondsToTicks(timeout->NumberText());
  }
  if (IsErrorType(message.Type)) {
    const JsonValue* errors = root.Find("errors");
    message.Problem = Utf16::Cut(errors != nullptr ? errors->Raw() : text, LiveProtocol::MaxProblemLength);
  }
  return message;
}

}  // namespace

std::string LiveProtocol::Message::ToString() const {
  return "Message { Type = " + Type + ", Event = " + Event.value_or("") +
         ", KeepAlive = " + (KeepAlive ? FormatDuration(*KeepAlive) : std::string()) +
         ", Problem = " + Problem.value_or("") + " }";
}

std::string LiveProtocol::Header(std::string_view host, std::string_view token) {
  return "header-" + Base64Url(Auth(host, token));
}

std::string LiveProtocol::Subscribe(std::string_view id, std::string_view channel, std::string_view host,
                                    std::string_view token) {
  JsonWriter writer;
  writer.StartObject();
  writer.String("type", "subscribe");
  writer.String("id", id);
  writer.String("channel", channel);
  writer.Key("authorization");
  WriteAuth(writer, host, token);
  writer.EndObject();
  return writer.Take();
}

std::optional<LiveProtocol::Message> LiveProtocol::Read(std::string_view text) {
  try {
    const JsonDocument document = JsonDocument::Parse(text);
    return ReadMessage(document.Root(), text);
  } catch (const JsonError&) {
    return std::nullopt;
  } catch (const InvalidOperationError&) {
    return std::nullopt;
  }
}

Bytes LiveProtocol::Auth(std::string_view host, std::string_view token) {
  JsonWriter writer;
  WriteAuth(writer, host, token);
  const std::string& text = writer.Text();
  return Bytes(text.begin(), text.end());
}

void LiveProtocol::WriteAuth(JsonWriter& writer, std::string_view host, std::string_view token) {
  writer.StartObject();
  writer.String("host", host);
  writer.String("Authorization", token);
  writer.EndObject();
}

std::string LiveProtocol::Base64Url(std::span<const std::uint8_t> bytes) {
  return Core::Base64Url::Encode(bytes);
}

}  // namespace Mossquill::Core
