/*
 * Builds the test inputs for updates. FeedKey makes a P-256 key, exports its public half as base64
 * DER, and signs text with SHA-256, returning the signature in base64. Sha256Hex hashes bytes to
 * hex. FeedJson joins a feed record's fields into the served JSON text. ZipMaker collects entries,
 * then writes them in one pass as a stored zip: local headers with data, then the central
 * directory, then the end record.
 */
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base64.h"
#include "UpdateFeed.h"

namespace Mossquill::Tests {

// A P-256 key pair made for the run, which signs feeds as the maker's key signs released ones.
class FeedKey {
 public:
  // EVP_EC_gen returns null on failure, and the unique_ptr frees the key with EVP_PKEY_free.
  FeedKey() : key_(EVP_EC_gen("P-256"), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("no key made");
  }

  // Base64 of the DER SubjectPublicKeyInfo, the form the updater is given.
  std::string Public() const {
    unsigned char* der = nullptr;
    // With der null, i2d_PUBKEY allocates the buffer itself, so it is released with OPENSSL_free
    // once encoded.
    const int length = i2d_PUBKEY(key_.get(), &der);
    if (length <= 0) throw std::runtime_error("no public key");
    const std::string text = Core::Base64::Encode({der, std::size_t(length)});
    OPENSSL_free(der);
    return text;
  }

  std::string Sign(const std::string& text) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    // The first EVP_DigestSign, given no buffer, only reports the largest signature size in
    // length.
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1)
      throw std::runtime_error("not signed");
    std::vector<std::uint8_t> signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
      throw std::runtime_error("not signed");
    // The second call sets the real length, which can be shorter than that bound because ECDSA's
    // DER signatures vary in size.
    signature.resize(length);
    return Core::Base64::Encode(signature);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // For SHA-256 length becomes 32, so the hex has 64 characters.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return Core::Hex::Encode({digest, length});
}

// The feed document of a record, as the download host serves it.
inline std::string FeedJson(const Core::UpdateFeed& feed) {
  return "{\"version\":\"" + feed.Version + "\",\"build\":" + std::to_string(feed.Build) + ",\"url\":\"" +
         feed.Url.ToString() + "\",\"size\":" + std::to_string(feed.Size) + ",\"sha256\":\"" + feed.Sha256 +
         "\",\"signature\":\"" + feed.Signature + "\"}";
}

// A zip archive of stored entries, written here so that names and kinds no archiver would write (".."
// parts, absolute names, links) can be made.
class ZipMaker {
 public:
  // Unix file type bits in octal, combined with permission bits such as 0644 and stored in the
  // external attributes.
  static constexpr std::uint32_t File = 0100000;
  static constexpr std::uint32_t Folder = 0040000;
  static constexpr std::uint32_t Link = 0120000;

  // A link's data is its target.
  ZipMaker& Add(const std::string& name, const std::string& data, std::uint32_t mode = File | 0644) {
    entries_.push_back({name, data, mode});
    return *this;
  }

  std::string Bytes() const {
    std::string out;
    std::string central;
    for (const auto& entry : entries_) {
      const std::uint32_t offset = std::uint32_t(out.size());
      const std::uint32_t crc = Crc32(entry.Data);
      const auto size = std::uint32_t(entry.Data.size());
      Put32(out, 0x04034b50);
      // Version 20, no flags, method 0 (stored, so both sizes below are equal), time 0 and date
      // 0x21.
      Put16(out, 20), Put16(out, 0), Put16(out, 0), Put16(out, 0), Put16(out, 0x21);
      Put32(out, crc), Put32(out, size), Put32(out, size);
      Put16(out, std::uint16_t(entry.Name.size())), Put16(out, 0);
      out += entry.Name + entry.Data;

      Put32(central, 0x02014b50);
      // The high byte 3 marks a Unix host, which makes readers take the external attributes' high
      // half as a Unix mode.
      Put16(central, (3 << 8) | 20), Put16(central, 20), Put16(central, 0), Put16(central, 0);
      Put16(central, 0), Put16(central, 0x21);
      Put32(central, crc), Put32(central, size), Put32(central, size);
      Put16(central, std::uint16_t(entry.Name.size())), Put16(central, 0), Put16(central, 0);
      Put16(central, 0), Put16(central, 0);
      // For example, File | 0644 is 0x81A4 and is written as 0x81A40000.
      Put32(central, entry.Mode << 16);
      // This is the local header's offset, taken at 629 before the header was written.
      Put32(central, offset);
      central += entry.Name;
    }
    const auto centralOffset = std::uint32_t(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0), Put16(out, 0);
    // Counts are 16-bit and sizes and offsets 32-bit, with no Zip64 records.
    Put16(out, std::uint16_t(entries_.size())), Put16(out, std::uint16_t(entries_.size()));
    Put32(out, std::uint32_t(central.size())), Put32(out, centralOffset);
    Put16(out, 0);
    return out;
  }

 private:
  struct Entry {
    std::string Name;
    std::string Data;
    std::uint32_t Mode;
  };

  // Little-endian: 0x1234 is written as 0x34, then 0x12.
  static void Put16(std::string& out, std::uint16_t value) {
    out.push_back(char(value & 0xFF));
    out.push_back(char(value >> 8));
  }
  static void Put32(std::string& out, std::uint32_t value) {
    Put16(out, std::uint16_t(value & 0xFFFF));
    Put16(out, std::uint16_t(value >> 16));
  }
  static std::uint32_t Crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : data) {
      crc ^= byte;
      // 0u - (crc & 1) is all ones only when the low bit is set, so the reflected polynomial is
      // XORed in just then. Empty data gives 0.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  }

  std::vector<Entry> entries_;
};

}  // namespace Mossquill::Tests
