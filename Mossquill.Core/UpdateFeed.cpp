#include "UpdateFeed.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Base64.h"
#include "Errors.h"
#include "Json.h"
#include "Text.h"

namespace Mossquill::Core {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Leaves no OpenSSL errors behind in the thread's queue for an unrelated caller to find.
struct ClearOpenSslErrors {
  ~ClearOpenSslErrors() { ERR_clear_error(); }
};

[[noreturn]] void Fail(const std::string& message) {
  throw FormatError(message);
}

const JsonValue* Member(const JsonValue& root, std::string_view name) {
  return root.IsObject() ? root.Find(name) : nullptr;
}

// A member of another kind than a string counts as missing, so a malformed feed is always a format error.
const std::string& TextMember(const JsonValue& root, std::string_view name) {
  const auto* value = Member(root, name);
  if (!value || !value->IsString() || value->String().empty()) Fail("feed without " + std::string(name));
  return value->String();
}

std::int64_t NumberMember(const JsonValue& root, std::string_view name) {
  const auto* value = Member(root, name);
  const auto number = value && value->IsNumber() ? value->TryInt64() : std::nullopt;
  if (!number || *number <= 0) Fail("feed without " + std::string(name));
  return *number;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool AcceptedPackageAddress(const std::optional<Uri>& url, bool testMode) {
  if (!url || url->Host.empty()) return false;
  if (url->Scheme == "https") return true;
  return testMode && url->Scheme == "http" && url->Host == "127.0.0.1";
}

PkeyPtr ImportP256Key(std::string_view base64) {
  const auto der = Base64::Decode(base64);
  if (!der || der->empty()) return nullptr;
  const unsigned char* next = der->data();
  PkeyPtr key(d2i_PUBKEY(nullptr, &next, static_cast<long>(der->size())));
  if (!key || next != der->data() + der->size() || !EVP_PKEY_is_a(key.get(), "EC")) return nullptr;
  std::array<char, 80> group{};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group.data(), group.size(),
                                     &length) != 1 ||
      OBJ_txt2nid(group.data()) != NID_X9_62_prime256v1) {
    return nullptr;
  }
  return key;
}

// Bytes from the stream's position to its end, or nothing when the stream cannot tell.
std::optional<std::streamoff> RemainingLength(std::istream& in) {
  const auto start = in.tellg();
  if (start == std::streampos(-1)) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto end = in.fail() ? std::streampos(-1) : in.tellg();
  in.clear();
  in.seekg(start);
  if (in.fail()) throw std::ios_base::failure("the package couldn't be read");
  if (end == std::streampos(-1)) return std::nullopt;
  return std::streamoff(end - start);
}

}  // namespace

UpdateFeed UpdateFeed::Parse(std::string_view json, bool testMode) {
  std::optional<JsonDocument> document;
  try {
    document.emplace(JsonDocument::Parse(json));
  } catch (const JsonError&) {
    std::throw_with_nested(FormatError("feed isn't JSON"));
  }
  const auto& root = document->Root();

  UpdateFeed feed;
  auto url = Uri::TryParse(TextMember(root, "url"));
  if (!AcceptedPackageAddress(url, testMode)) Fail("feed url isn't https");
  feed.Url = std::move(*url);

  const auto& sha256 = TextMember(root, "sha256");
  if (sha256.size() != 64) Fail("feed sha256 isn't hex");
  for (const char c : sha256) {
    if (!IsHexDigit(c)) Fail("feed sha256 isn't hex");
  }
  feed.Sha256 = Text::ToLowerAscii(sha256);

  feed.Version = TextMember(root, "version");

  const auto build = NumberMember(root, "build");
  if (build > std::numeric_limits<std::int32_t>::max()) {
    try {
      throw OverflowError("the build " + std::to_string(build) + " doesn't fit 32 bits");
    } catch (const OverflowError&) {
      std::throw_with_nested(FormatError("feed build too big"));
    }
  }
  feed.Build = static_cast<std::int32_t>(build);

  feed.Size = NumberMember(root, "size");
  feed.Signature = TextMember(root, "signature");
  return feed;
}

std::string UpdateFeed::SignedText() const {
  return Version + "\n" + std::to_string(Build) + "\n" + Url.ToString() + "\n" + std::to_string(Size) + "\n" +
         Text::ToLowerAscii(Sha256);
}

bool UpdateFeed::SignedBy(std::string_view publicKeyBase64) const {
  ClearOpenSslErrors clear;
  const auto key = ImportP256Key(publicKeyBase64);
  if (!key) return false;
  const auto signature = Base64::Decode(Signature);
  if (!signature || signature->empty()) return false;
  const MdCtxPtr context(EVP_MD_CTX_new());
  if (!context ||
      EVP_DigestVerifyInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1) {
    return false;
  }
  const auto text = SignedText();
  return EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

bool UpdateFeed::Matches(std::istream& package) const {
  ClearOpenSslErrors clear;
  if (!package.good()) throw std::ios_base::failure("the package couldn't be read");
  if (const auto length = RemainingLength(package); length && *length != Size) return false;

  const MdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex2(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  std::array<char, 64 * 1024> buffer;
  while (package.read(buffer.data(), buffer.size()) || package.gcount() > 0) {
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(package.gcount())) != 1) {
      throw std::runtime_error("SHA-256 failed");
    }
  }
  if (package.bad()) throw std::ios_base::failure("the package couldn't be read");
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int digestLength = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &digestLength) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return Hex::Encode({digest.data(), digestLength}) == Sha256;
}

std::string UpdateFeed::ToString() const {
  return "UpdateFeed { Version = " + Version + ", Build = " + std::to_string(Build) +
         ", Url = " + Url.ToString() + ", Size = " + std::to_string(Size) + ", Sha256 = " + Sha256 +
         ", Signature = " + Signature + " }";
}

}  // namespace Mossquill::Core
