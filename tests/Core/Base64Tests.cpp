#include "Base64.h"

#include <gtest/gtest.h>

using namespace Mossquill::Core;

namespace {

std::string AsText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// RFC 4648 section 10 vectors.
TEST(Base64Tests, EncodesAndDecodesStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64::Encode(AsBytes(plain)), encoded);
    const auto decoded = Base64::Decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(AsText(*decoded), plain);
  }
}

TEST(Base64Tests, AllByteValuesRoundTripInEveryCodec) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(255 - i));
  for (std::size_t size = 0; size <= all.size(); size += 37) {
    const std::span<const std::uint8_t> data(all.data(), size);
    const Bytes expected(data.begin(), data.end());
    EXPECT_EQ(Base64::Decode(Base64::Encode(data)), expected);
    EXPECT_EQ(Base64Url::Decode(Base64Url::Encode(data)), expected);
    EXPECT_EQ(Hex::Decode(Hex::Encode(data)), expected);
    EXPECT_EQ(Hex::Decode(Hex::Encode(data, true)), expected);
  }
}

TEST(Base64Tests, StrictDecodeRejects) {
  const char* cases[] = {
      "Zg",        // padding missing
      "Zg=",       // length not a multiple of 4
      "Zg===",     // too much padding
      "Z===",      // a single character cannot carry a byte
      "====",      // only padding
      "Zh==",      // unused bits not zero
      "Zm9=",      // unused bits not zero
      "Zm=v",      // padding inside
      "Zg==Zg==",  // data after padding
      "Zm9v\n",    // white space
      " Zm9v",     // white space
      "Zm 9v",     // white space
      "Zm-_",      // URL alphabet
      "Zm9v!",     // foreign character
  };
  for (const char* text : cases) EXPECT_FALSE(Base64::Decode(text)) << text;
}

TEST(Base64Tests, UrlEncodingIsUnpaddedWithUrlAlphabet) {
  const Bytes data = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(Base64::Encode(data), "+/+/");
  EXPECT_EQ(Base64Url::Encode(data), "-_-_");
  EXPECT_EQ(Base64Url::Encode(AsBytes("f")), "Zg");
  EXPECT_EQ(Base64Url::Encode(AsBytes("fo")), "Zm8");
}

TEST(Base64Tests, UrlDecodeAcceptsWithAndWithoutPadding) {
  const std::pair<std::string, std::string> accepted[] = {
      {"Zg", "f"}, {"Zg==", "f"}, {"Zm8", "fo"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"", ""},
  };
  for (const auto& [text, plain] : accepted) {
    const auto decoded = Base64Url::Decode(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(AsText(*decoded), plain);
  }
  for (const char* text : {"Zg=", "Zm8==", "Zm9v=", "Z", "Zh", "+/+/", "Zg==x"})
    EXPECT_FALSE(Base64Url::Decode(text)) << text;
}

TEST(Base64Tests, HexEncodesEitherCaseAndDecodesBoth) {
  const Bytes data = {0x00, 0x1f, 0xab, 0xff};
  EXPECT_EQ(Hex::Encode(data), "001fabff");
  EXPECT_EQ(Hex::Encode(data, true), "001FABFF");
  EXPECT_EQ(Hex::Decode("001FabFF"), data);
  for (const char* text : {"0", "abc", "0g", "zz", " 00", "0x00"}) EXPECT_FALSE(Hex::Decode(text)) << text;
  EXPECT_EQ(Hex::Decode(""), Bytes{});
}
