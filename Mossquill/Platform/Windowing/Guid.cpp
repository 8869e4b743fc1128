/*
 * Converts between a 16-byte Guid and its 8-4-4-4-12 hexadecimal text. Parse accepts 36
 * characters, optionally inside braces, in either case. Text always writes lower case with dashes
 * at the same places, so its output parses back.
 */
#include "Platform/Windowing/Guid.h"

namespace Mossquill {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Guid> Guid::Parse(std::string_view text) {
  // Braces are stripped only when both are present and the length is 38.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  Guid guid;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Dashes sit at positions 8, 13, 18 and 23; every group has an even length, so no digit pair
    // straddles a dash, and the 32 digits fill all 16 bytes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int high = HexValue(text[i]);
    int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    guid.Bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return guid;
}

std::string Guid::Text() const {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < Bytes.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, matching the positions Parse checks.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += Digits[Bytes[i] >> 4];
    text += Digits[Bytes[i] & 0xF];
  }
  return text;
}

bool Guid::IsEmpty() const {
  for (auto b : Bytes) {
    if (b != 0) return false;
  }
  return true;
}

std::string Guid::ToString() const {
  return "Guid { Bytes = " + Text() + " }";
}

}  // namespace Mossquill
