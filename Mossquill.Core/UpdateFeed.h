#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "BuildConfig.h"
#include "Uri.h"

namespace Mossquill::Core {

// The signed description of the newest build ("/windows/latest.json" on the download host).
struct UpdateFeed {
  std::string Version;  // as users see it, "1.1"
  std::int32_t Build = 0;
  Uri Url;                // the package, a zip archive
  std::int64_t Size = 0;  // the package's length in bytes
  std::string Sha256;     // the package's digest, 64 lower-case hex digits
  std::string Signature;  // Base64 of the DER ECDSA signature over SignedText()

  // Base64 DER SubjectPublicKeyInfo of the P-256 key that signs released feeds; set at build time.
  static constexpr std::string_view BuiltInKey = BuildConfig::UpdatePublicKey;

  // Reads and validates a feed document. Raises FormatError naming the problem, and nothing else; in test
  // mode the package may also come over http from 127.0.0.1.
  static UpdateFeed Parse(std::string_view json, bool testMode);

  // Version, build, canonical package address, size and lower-case digest, joined by line feeds.
  std::string SignedText() const;
  // True when Signature is a valid ECDSA P-256 / SHA-256 signature of SignedText() by the given key
  // (Base64 DER SubjectPublicKeyInfo). Bad keys and signatures give false.
  bool SignedBy(std::string_view publicKeyBase64) const;
  // True when the rest of the stream is the package this feed describes: the length (when the stream can
  // tell it) equals Size and the SHA-256 equals Sha256. A read error raises std::ios_base::failure.
  bool Matches(std::istream& package) const;

  std::string ToString() const;
  bool operator==(const UpdateFeed&) const = default;
};

}  // namespace Mossquill::Core
