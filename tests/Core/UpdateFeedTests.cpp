#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "Base64.h"
#include "Errors.h"
#include "Json.h"
#include "UpdateFeed.h"

namespace Mossquill::Core {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A key pair made for the test run; no private key lives in the repository.
class TestKey {
 public:
  explicit TestKey(const char* curve = "P-256") : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve)) {
    if (!key_) throw std::runtime_error("no test key");
  }
  explicit TestKey(PkeyPtr key) : key_(std::move(key)) {}

  std::string PublicBase64() const {
    const int length = i2d_PUBKEY(key_.get(), nullptr);
    Bytes der(static_cast<std::size_t>(length));
    auto* out = der.data();
    i2d_PUBKEY(key_.get(), &out);
    return Base64::Encode(der);
  }

  // DER-encoded ECDSA over SHA-256, as the release tooling signs feeds.
  Bytes SignDer(std::string_view text) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    if (EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key_.get(), nullptr) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, data, text.size()) != 1) {
      throw std::runtime_error("cannot sign");
    }
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, data, text.size()) != 1) {
      throw std::runtime_error("cannot sign");
    }
    signature.resize(length);
    return signature;
  }
  std::string Sign(std::string_view text) const { return Base64::Encode(SignDer(text)); }

 private:
  PkeyPtr key_;
};

const std::string Digest = "3A7BD3E2360A3D29EEA436FCFB7E44C735D117C42D1C1835420B6B9942DD4F1B";
const std::string DigestLower = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";

struct FeedFields {
  std::string Url = "https://downloads.mossquill.example/windows/Mossquill-1.1.zip";
  std::string Sha256 = DigestLower;
  std::string Version = "1.1";
  std::int64_t Build = 29;
  std::int64_t Size = 1234;
};

std::string FeedJson(const FeedFields& f, std::string_view signature) {
  JsonWriter json;
  json.StartObject();
  json.String("version", f.Version);
  json.Integer("build", f.Build);
  json.String("url", f.Url);
  json.Integer("size", f.Size);
  json.String("sha256", f.Sha256);
  json.String("signature", signature);
  json.String("notes", "ignored");
  json.EndObject();
  return json.Take();
}

std::string SignedTextOf(const FeedFields& f) {
  UpdateFeed feed = UpdateFeed::Parse(FeedJson(f, "c2ln"), true);
  return feed.SignedText();
}

// Catches what Parse raises: the FormatError message and whether a cause is attached.
struct Raised {
  std::string Message;
  bool HasCause = false;
  std::string Kind;
};

Raised ParseError(std::string_view json, bool testMode = false) {
  try {
    const auto feed = UpdateFeed::Parse(json, testMode);
    return {feed.ToString(), false, "parsed"};
  } catch (const FormatError& e) {
    return {e.what(), InnerOf(e) != nullptr, "FormatError"};
  } catch (const std::exception& e) {
    return {e.what(), false, "other"};
  }
}

TEST(UpdateFeed, ParsesAValidFeed) {
  FeedFields fields;
  fields.Sha256 = Digest;
  const auto feed = UpdateFeed::Parse(FeedJson(fields, "MEUCIQ=="), false);
  EXPECT_EQ(feed.Version, "1.1");
  EXPECT_EQ(feed.Build, 29);
  EXPECT_EQ(feed.Url.ToString(), "https://downloads.mossquill.example/windows/Mossquill-1.1.zip");
  EXPECT_EQ(feed.Size, 1234);
  EXPECT_EQ(feed.Sha256, DigestLower);
  EXPECT_EQ(feed.Signature, "MEUCIQ==");
  EXPECT_EQ(feed.ToString(),
            "UpdateFeed { Version = 1.1, Build = 29, Url = "
            "https://downloads.mossquill.example/windows/Mossquill-1.1.zip, Size = 1234, Sha256 = " +
                DigestLower + ", Signature = MEUCIQ== }");
  EXPECT_EQ(feed, UpdateFeed::Parse(FeedJson(fields, "MEUCIQ=="), true));
}

TEST(UpdateFeed, AcceptsTheLargestValues) {
  FeedFields fields;
  fields.Build = 2147483647;
  fields.Size = 9223372036854775807;
  const auto feed = UpdateFeed::Parse(FeedJson(fields, "c2ln"), false);
  EXPECT_EQ(feed.Build, 2147483647);
  EXPECT_EQ(feed.Size, 9223372036854775807);
}

TEST(UpdateFeed, PackageAddress) {
  struct Case {
    std::string Url;
    bool TestMode;
    bool Accepted;
  };
  const Case cases[] = {
      {"https://downloads.mossquill.example/p.zip", false, true},
      {"HTTPS://Downloads.Mossquill.example/p.zip", false, true},
      {"https://downloads.mossquill.example:8443/p.zip", false, true},
      {"http://downloads.mossquill.example/p.zip", false, false},
      {"http://downloads.mossquill.example/p.zip", true, false},
      {"http://127.0.0.1:8123/p.zip", false, false},
      {"http://127.0.0.1:8123/p.zip", true, true},
      {"http://localhost:8123/p.zip", true, false},
      {"https://127.0.0.1:8123/p.zip", false, true},
      {"ftp://downloads.mossquill.example/p.zip", true, false},
      {"file:///C:/Mossquill/p.zip", true, false},
      {"/windows/p.zip", false, false},
      {"downloads.mossquill.example/p.zip", false, false},
      {"https://", false, false},
      {"https:p.zip", false, false},
  };
  for (const auto& c : cases) {
    FeedFields fields;
    fields.Url = c.Url;
    const auto raised = ParseError(FeedJson(fields, "c2ln"), c.TestMode);
    if (c.Accepted) {
      EXPECT_EQ(raised.Kind, "parsed") << c.Url << " " << c.TestMode << ": " << raised.Message;
    } else {
      EXPECT_EQ(raised.Message, "feed url isn't https") << c.Url << " " << c.TestMode;
      EXPECT_EQ(raised.Kind, "FormatError");
    }
  }
}

TEST(UpdateFeed, RefusesMalformedFeeds) {
  const std::string sig = R"("signature":"c2ln")";
  const std::string url = R"("url":"https://downloads.mossquill.example/p.zip")";
  const std::string sha = R"("sha256":")" + DigestLower + R"(")";
  const std::string ver = R"("version":"1.1")";
  const auto feed = [&](std::string_view build, std::string_view size, std::string u = "", std::string s = "",
                        std::string v = "") {
    return "{" + (u.empty() ? url : u) + "," + (s.empty() ? sha : s) + "," + (v.empty() ? ver : v) +
           R"(,"build":)" + std::string(build) + R"(,"size":)" + std::string(size) + "," + sig + "}";
  };
  struct Case {
    std::string Json;
    std::string Expected;
  };
  const Case cases[] = {
      {"not json", "feed isn't JSON"},
      {"", "feed isn't JSON"},
      {"{\"url\":\"https://a.example/p.zip\",}", "feed isn't JSON"},
      {"{\"url\":\"https://a.example/p.zip\"} // latest", "feed isn't JSON"},
      {"{} {}", "feed isn't JSON"},
      {"[]", "feed without url"},
      {"null", "feed without url"},
      {"\"https://a.example/p.zip\"", "feed without url"},
      {"{}", "feed without url"},
      {R"({"url":42})", "feed without url"},
      {R"({"url":""})", "feed without url"},
      {R"({"URL":"https://a.example/p.zip"})", "feed without url"},
      {R"({"url":["https://a.example/p.zip"]})", "feed without url"},
      {R"({"url":"http://a.example/p.zip","build":"x"})", "feed url isn't https"},
      {R"({"url":"https://a.example/p.zip"})", "feed without sha256"},
      {feed("29", "1234", "", R"("sha256":")" + DigestLower.substr(1) + R"(")"), "feed sha256 isn't hex"},
      {feed("29", "1234", "", R"("sha256":")" + DigestLower + R"(0")"), "feed sha256 isn't hex"},
      {feed("29", "1234", "", R"("sha256":")" + DigestLower.substr(1) + R"(g")"), "feed sha256 isn't hex"},
      {feed("29", "1234", "", R"("sha256":")" + DigestLower.substr(2) + R"(\u00e9")"),
       "feed sha256 isn't hex"},
      {feed("29", "1234", "", R"("sha256":")" + DigestLower.substr(1) + R"( ")"), "feed sha256 isn't hex"},
      {feed("29", "1234", "", R"("sha256":null)"), "feed without sha256"},
      {feed("29", "1234", "", "", R"("version":"")"), "feed without version"},
      {feed("29", "1234", "", "", R"("version":1.1)"), "feed without version"},
      {feed("0", "1234"), "feed without build"},
      {feed("-1", "1234"), "feed without build"},
      {feed("\"29\"", "1234"), "feed without build"},
      {feed("29.0", "1234"), "feed without build"},
      {feed("2.9e1", "1234"), "feed without build"},
      {feed("true", "1234"), "feed without build"},
      {feed("2147483648", "1234"), "feed build too big"},
      {feed("9223372036854775807", "1234"), "feed build too big"},
      {feed("9223372036854775808", "1234"), "feed without build"},
      {feed("29", "0"), "feed without size"},
      {feed("29", "-1234"), "feed without size"},
      {feed("29", "\"1234\""), "feed without size"},
      {feed("29", "1234.5"), "feed without size"},
      {feed("29", "9223372036854775808"), "feed without size"},
      {feed("29", "{}"), "feed without size"},
      {"{" + url + "," + sha + "," + ver + R"(,"build":29,"size":1234})", "feed without signature"},
      {"{" + url + "," + sha + "," + ver + R"(,"build":29,"size":1234,"signature":""})",
       "feed without signature"},
      {"{" + url + "," + sha + "," + ver + R"(,"build":29,"size":1234,"signature":7})",
       "feed without signature"},
      // The first failing check wins.
      {"{" + url + "," + sha + "," + ver + R"(,"build":2147483648,"signature":"c2ln"})",
       "feed build too big"},
      {R"({"url":"http://a.example/p.zip","sha256":"x"})", "feed url isn't https"},
      {"{" + url + R"(,"sha256":"x","version":""})", "feed sha256 isn't hex"},
      {"{" + url + "," + sha + R"(,"version":"","build":0})", "feed without version"},
      {"{" + url + "," + sha + "," + ver + R"(,"build":0,"size":0})", "feed without build"},
  };
  for (const auto& c : cases) {
    const auto raised = ParseError(c.Json);
    EXPECT_EQ(raised.Message, c.Expected) << c.Json;
    EXPECT_EQ(raised.Kind, "FormatError") << c.Json;
  }
}

template <typename Cause>
bool RaisedWithCause(std::string_view json, std::string_view message) {
  try {
    UpdateFeed::Parse(json, false);
  } catch (const FormatError& e) {
    if (e.what() != message) return false;
    try {
      std::rethrow_if_nested(e);
    } catch (const Cause&) {
      return true;
    } catch (...) {
    }
  }
  return false;
}

TEST(UpdateFeed, SyntaxErrorAndBuildOverflowCarryTheirCause) {
  EXPECT_TRUE(RaisedWithCause<JsonError>("{\"url\":", "feed isn't JSON"));
  FeedFields big;
  big.Build = 2147483648;
  EXPECT_TRUE(RaisedWithCause<OverflowError>(FeedJson(big, "c2ln"), "feed build too big"));

  FeedFields noSize;
  noSize.Size = 0;
  const auto raised = ParseError(FeedJson(noSize, "c2ln"));
  EXPECT_EQ(raised.Message, "feed without size");
  EXPECT_FALSE(raised.HasCause);
}

TEST(UpdateFeed, LastDuplicateMemberWins) {
  const std::string json = FeedJson(FeedFields{}, "c2ln");
  const auto feed = UpdateFeed::Parse(json.substr(0, json.size() - 1) + R"(,"build":30})", false);
  EXPECT_EQ(feed.Build, 30);
}

TEST(UpdateFeed, SignedTextUsesTheCanonicalAddressAndLowerCaseDigest) {
  FeedFields fields;
  fields.Url = "HTTPS://Downloads.Mossquill.EXAMPLE:443/windows/Mossquill-1.1.zip";
  fields.Sha256 = Digest;
  EXPECT_EQ(SignedTextOf(fields),
            "1.1\n29\nhttps://downloads.mossquill.example/windows/Mossquill-1.1.zip\n1234\n" + DigestLower);

  fields.Url = "https://downloads.mossquill.example:8443/windows/Mossquill-1.1.zip?channel=beta";
  EXPECT_EQ(
      SignedTextOf(fields),
      "1.1\n29\nhttps://downloads.mossquill.example:8443/windows/Mossquill-1.1.zip?channel=beta\n1234\n" +
          DigestLower);

  // Escaped the one way the URI reader writes addresses back, whatever the feed wrote.
  for (const auto* url : {"https://downloads.mossquill.example/windows/Mossquill{1.1}-\xc3\xbc.zip",
                          "https://downloads.mossquill.example/windows/Mossquill%7b1.1%7d-%c3%bc.zip"}) {
    fields.Url = url;
    EXPECT_EQ(SignedTextOf(fields),
              "1.1\n29\nhttps://downloads.mossquill.example/windows/Mossquill%7B1.1%7D-%C3%BC.zip\n1234\n" +
                  DigestLower)
        << url;
  }

  // A record made by hand still signs the lower-case digest.
  UpdateFeed feed = UpdateFeed::Parse(FeedJson(FeedFields{}, "c2ln"), false);
  feed.Sha256 = Digest;
  EXPECT_EQ(feed.SignedText().substr(feed.SignedText().size() - 64), DigestLower);
}

class SignedFeed : public ::testing::Test {
 protected:
  UpdateFeed Signed(const FeedFields& fields) const {
    return UpdateFeed::Parse(FeedJson(fields, Key.Sign(SignedTextOf(fields))), false);
  }

  TestKey Key;
};

TEST_F(SignedFeed, VerifiesWithTheSigningKey) {
  FeedFields fields;
  fields.Url = "HTTPS://Downloads.Mossquill.EXAMPLE:443/windows/Mossquill-1.1.zip";
  fields.Sha256 = Digest;
  const auto feed = Signed(fields);
  EXPECT_TRUE(feed.SignedBy(Key.PublicBase64()));
  EXPECT_FALSE(feed.SignedBy(TestKey().PublicBase64()));
}

TEST_F(SignedFeed, AnyChangedValueBreaksTheSignature) {
  const FeedFields original;
  const auto signature = Key.Sign(SignedTextOf(original));
  struct Case {
    const char* Name;
    void (*Change)(FeedFields&);
    bool StillSigned;
  };
  const Case cases[] = {
      {"nothing", [](FeedFields&) {}, true},
      {"version", [](FeedFields& f) { f.Version = "1.2"; }, false},
      {"version with a line feed", [](FeedFields& f) { f.Version = "1.1\n"; }, false},
      {"build", [](FeedFields& f) { f.Build = 30; }, false},
      {"url path",
       [](FeedFields& f) { f.Url = "https://downloads.mossquill.example/windows/Mossquill-6.6.zip"; }, false},
      {"url host", [](FeedFields& f) { f.Url = "https://evil.example/windows/Mossquill-1.1.zip"; }, false},
      {"size", [](FeedFields& f) { f.Size = 1235; }, false},
      {"digest", [](FeedFields& f) { f.Sha256[0] = '4'; }, false},
      // Same canonical values, so the same signed text.
      {"digest case", [](FeedFields& f) { f.Sha256 = Digest; }, true},
      {"url spelling",
       [](FeedFields& f) { f.Url = "HTTPS://DOWNLOADS.mossquill.example:443/windows/Mossquill-1.1.zip"; },
       true},
  };
  for (const auto& c : cases) {
    FeedFields fields = original;
    c.Change(fields);
    const auto feed = UpdateFeed::Parse(FeedJson(fields, signature), false);
    EXPECT_EQ(feed.SignedBy(Key.PublicBase64()), c.StillSigned) << c.Name;
  }
}

TEST_F(SignedFeed, TamperedFeedTextIsRejected) {
  const auto json = FeedJson(FeedFields{}, Key.Sign(SignedTextOf(FeedFields{})));
  ASSERT_TRUE(UpdateFeed::Parse(json, false).SignedBy(Key.PublicBase64()));
  auto tampered = json;
  const auto at = tampered.find("Mossquill-1.1.zip");
  ASSERT_NE(at, std::string::npos);
  tampered.replace(at, 17, "Mossquill-1.1.exe");
  EXPECT_FALSE(UpdateFeed::Parse(tampered, false).SignedBy(Key.PublicBase64()));
}

TEST_F(SignedFeed, BadKeysAndSignaturesGiveFalse) {
  const FeedFields fields;
  const auto text = SignedTextOf(fields);
  const auto good = Key.SignDer(text);
  const auto publicKey = Key.PublicBase64();
  auto publicDer = *Base64::Decode(publicKey);

  auto withTrailingByte = publicDer;
  withTrailingByte.push_back(0);
  auto truncatedKey = publicDer;
  truncatedKey.pop_back();
  const auto otherCurve = TestKey("P-384");
  const auto rsa = TestKey(PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048})));

  struct KeyCase {
    std::string Name;
    std::string Key;
  };
  const KeyCase keys[] = {
      {"not Base64", "not a key!"},
      {"Base64 with white space", publicKey.substr(0, 40) + "\n" + publicKey.substr(40)},
      {"empty", ""},
      {"Base64 of text", Base64::Encode(AsBytes("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE"))},
      {"trailing byte", Base64::Encode(withTrailingByte)},
      {"truncated", Base64::Encode(truncatedKey)},
      {"P-384", otherCurve.PublicBase64()},
      {"RSA", rsa.PublicBase64()},
  };
  const auto feed = UpdateFeed::Parse(FeedJson(fields, Base64::Encode(good)), false);
  for (const auto& k : keys) {
    EXPECT_FALSE(feed.SignedBy(k.Key)) << k.Name;
  }
  // A P-384 key does not verify even a signature it made itself.
  const auto byOtherCurve = UpdateFeed::Parse(FeedJson(fields, otherCurve.Sign(text)), false);
  EXPECT_FALSE(byOtherCurve.SignedBy(otherCurve.PublicBase64()));

  auto withExtra = good;
  withExtra.push_back(0);
  auto flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  std::vector<std::string> signatures = {
      "!!!!",
      Base64::Encode(good).substr(4),
      Base64::Encode({good.data(), good.size() - 1}),
      Base64::Encode(withExtra),
      Base64::Encode(flipped),
      Base64::Encode(Bytes(64, 0x11)),  // raw r||s is not the DER form
  };
  for (const auto& signature : signatures) {
    UpdateFeed copy = feed;
    copy.Signature = signature;
    EXPECT_FALSE(copy.SignedBy(publicKey)) << signature;
  }
  UpdateFeed empty = feed;
  empty.Signature.clear();
  EXPECT_FALSE(empty.SignedBy(publicKey));
}

TEST_F(SignedFeed, BuiltInKeyIsAP256KeyThatDidNotSignTestFeeds) {
  const std::string builtIn(UpdateFeed::BuiltInKey);
  EXPECT_EQ(builtIn.size(), 124u);
  const auto der = Base64::Decode(builtIn);
  ASSERT_TRUE(der.has_value());
  const unsigned char* next = der->data();
  PkeyPtr key(d2i_PUBKEY(nullptr, &next, static_cast<long>(der->size())));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(next, der->data() + der->size());
  char group[80] = {};
  std::size_t length = 0;
  ASSERT_EQ(EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &length), 1);
  EXPECT_EQ(OBJ_txt2nid(group), NID_X9_62_prime256v1);

  const auto feed = Signed(FeedFields{});
  EXPECT_TRUE(feed.SignedBy(Key.PublicBase64()));
  EXPECT_FALSE(feed.SignedBy(UpdateFeed::BuiltInKey));
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return Hex::Encode({digest, length});
}

// A stream over text that counts what is read from it and may refuse to seek or fail midway.
class TestBuffer : public std::streambuf {
 public:
  TestBuffer(std::string data, bool seekable, bool failAfterFirstChunk = false)
      : data_(std::move(data)), seekable_(seekable), fail_(failAfterFirstChunk) {}
  std::size_t BytesRead() const { return read_; }

 protected:
  int_type underflow() override {
    if (fail_ && read_ > 0) throw std::runtime_error("disk gone");
    if (position_ >= data_.size()) return traits_type::eof();
    const auto chunk = std::min<std::size_t>(4096, data_.size() - position_);
    chunk_.assign(data_, position_, chunk);
    position_ += chunk;
    read_ += chunk;
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk);
    return traits_type::to_int_type(chunk_[0]);
  }
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (!seekable_) return pos_type(off_type(-1));
    const auto current = static_cast<off_type>(position_) - (egptr() - gptr());
    const off_type base = dir == std::ios_base::beg   ? 0
                          : dir == std::ios_base::cur ? current
                                                      : off_type(data_.size());
    return seekpos(pos_type(base + offset), std::ios_base::in);
  }
  pos_type seekpos(pos_type target, std::ios_base::openmode) override {
    if (!seekable_ || target < 0 || off_type(target) > off_type(data_.size())) return pos_type(off_type(-1));
    position_ = static_cast<std::size_t>(off_type(target));
    setg(nullptr, nullptr, nullptr);
    return target;
  }

 private:
  std::string data_;
  std::string chunk_;
  std::size_t position_ = 0;
  std::size_t read_ = 0;
  bool seekable_;
  bool fail_;
};

UpdateFeed FeedFor(std::string_view package, std::int64_t size) {
  FeedFields fields;
  fields.Size = size;
  fields.Sha256 = Sha256Hex(package);
  return UpdateFeed::Parse(FeedJson(fields, "c2ln"), false);
}

TEST(UpdateFeedMatches, LengthAndDigest) {
  std::string package(200'000, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7919 % 251);
  const auto size = static_cast<std::int64_t>(package.size());
  auto otherDigest = FeedFor(package, size);
  otherDigest.Sha256 = Sha256Hex(package + "x");

  struct Case {
    const char* Name;
    UpdateFeed Feed;
    bool Seekable;
    bool Expected;
  };
  const Case cases[] = {
      {"seekable, right", FeedFor(package, size), true, true},
      {"stream, right", FeedFor(package, size), false, true},
      {"seekable, feed says one byte more", FeedFor(package, size + 1), true, false},
      {"seekable, feed says one byte less", FeedFor(package, size - 1), true, false},
      // Without a known length only the digest can tell.
      {"stream, wrong size, right digest", FeedFor(package, size + 1), false, true},
      {"seekable, wrong digest", otherDigest, true, false},
      {"stream, wrong digest", otherDigest, false, false},
  };
  for (const auto& c : cases) {
    TestBuffer buffer(package, c.Seekable);
    std::istream in(&buffer);
    EXPECT_EQ(c.Feed.Matches(in), c.Expected) << c.Name;
  }
}

TEST(UpdateFeedMatches, WrongLengthIsRefusedWithoutHashing) {
  const std::string package = "PK\x03\x04 a package of some length";
  TestBuffer buffer(package + "!", true);
  std::istream in(&buffer);
  EXPECT_FALSE(FeedFor(package, static_cast<std::int64_t>(package.size())).Matches(in));
  EXPECT_EQ(buffer.BytesRead(), 0u);
}

TEST(UpdateFeedMatches, HashesFromTheStreamPosition) {
  const std::string package = "PK\x03\x04 the package";
  std::istringstream in("junk" + package);
  in.seekg(4);
  EXPECT_TRUE(FeedFor(package, static_cast<std::int64_t>(package.size())).Matches(in));

  std::istringstream whole(package);
  EXPECT_TRUE(FeedFor(package, static_cast<std::int64_t>(package.size())).Matches(whole));
  std::istringstream longer(package + "tail");
  EXPECT_FALSE(FeedFor(package, static_cast<std::int64_t>(package.size())).Matches(longer));
}

TEST(UpdateFeedMatches, ReadErrorIsNotAVerdict) {
  const std::string package(10'000, 'p');
  TestBuffer buffer(package, false, true);
  std::istream in(&buffer);
  EXPECT_THROW(FeedFor(package, 10'000).Matches(in), std::ios_base::failure);
}

}  // namespace
}  // namespace Mossquill::Core
