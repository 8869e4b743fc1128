#include "Base64.h"

#include <array>

namespace Mossquill::Core {

namespace {

constexpr std::string_view StandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view UrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string EncodeWith(std::span<const std::uint8_t> data, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += alphabet[(group >> 6) & 63];
    out += alphabet[group & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1) {
    out += alphabet[data[i] >> 2];
    out += alphabet[(data[i] & 3) << 4];
    if (pad) out += "==";
  } else if (rest == 2) {
    out += alphabet[data[i] >> 2];
    out += alphabet[((data[i] & 3) << 4) | (data[i + 1] >> 4)];
    out += alphabet[(data[i + 1] & 15) << 2];
    if (pad) out += '=';
  }
  return out;
}

// Decodes unpadded text of the given alphabet. A length of 1 mod 4 cannot come from any data, and bits
// below the last whole byte must be zero, so each byte sequence has exactly one accepted text.
std::optional<Bytes> DecodeUnpadded(std::string_view text, std::string_view alphabet) {
  std::array<int, 256> values;
  values.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = int(i);
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = values[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
      buffer &= (1u << bits) - 1;
    }
  }
  if (buffer != 0) return std::nullopt;
  return out;
}

}  // namespace

namespace Base64 {

std::string Encode(std::span<const std::uint8_t> data) {
  return EncodeWith(data, StandardAlphabet, true);
}

std::optional<Bytes> Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return DecodeUnpadded(text.substr(0, text.size() - padding), StandardAlphabet);
}

}  // namespace Base64

namespace Base64Url {

std::string Encode(std::span<const std::uint8_t> data) {
  return EncodeWith(data, UrlAlphabet, false);
}

std::optional<Bytes> Decode(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 0 && text.size() % 4 != 0) return std::nullopt;
  const std::string_view body = text.substr(0, text.size() - padding);
  // Padding, when present, must be exactly what the unpadded length calls for.
  if (padding > 0 && (4 - body.size() % 4) % 4 != padding) return std::nullopt;
  return DecodeUnpadded(body, UrlAlphabet);
}

}  // namespace Base64Url

namespace Hex {

std::string Encode(std::span<const std::uint8_t> data, bool upperCase) {
  const std::string_view digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (const std::uint8_t byte : data) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::optional<Bytes> Decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = value(text[i]);
    const int low = value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

}  // namespace Hex

}  // namespace Mossquill::Core
