#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Mossquill::Core {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

namespace Base64 {
std::string Encode(std::span<const std::uint8_t> data);  // RFC 4648 section 4, padded
// Strict: the standard alphabet, padding required and correct, no white space, unused bits zero.
std::optional<Bytes> Decode(std::string_view text);
}  // namespace Base64

namespace Base64Url {
std::string Encode(std::span<const std::uint8_t> data);  // RFC 4648 section 5, unpadded
std::optional<Bytes> Decode(std::string_view text);      // with or without padding
}  // namespace Base64Url

namespace Hex {
std::string Encode(std::span<const std::uint8_t> data, bool upperCase = false);
std::optional<Bytes> Decode(std::string_view text);  // even length, either case
}  // namespace Hex

}  // namespace Mossquill::Core
