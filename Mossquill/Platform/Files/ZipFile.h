#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Mossquill {

// Unpacks zip archives with libarchive. Only plain files and folders come out, each under the target
// folder: an entry named absolutely, with a drive letter or with a ".." part, a link, a device and an archive
// past its limits are refused as Core::InvalidDataError (RefusedText), and so is an archive that cannot be
// read; nothing is ever written outside the folder. Failures to write raise
// std::filesystem::filesystem_error. Any thread.
class ZipFile {
 public:
  struct Limits {
    std::uint64_t TotalBytes = 2ull * 1024 * 1024 * 1024;  // of all files unpacked
    std::uint64_t Entries = 50'000;

    bool operator==(const Limits&) const = default;
    std::string ToString() const;
  };

  static constexpr const char* RefusedText = "the update's package isn't a zip that can be unpacked safely";

  // Unpacks into `folder` (made when missing), replacing files of the same names. Files keep the execute
  // permission their entry gives.
  static void ExtractToDirectory(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                 const Limits& limits);
  static void ExtractToDirectory(const std::filesystem::path& archive, const std::filesystem::path& folder) {
    ExtractToDirectory(archive, folder, Limits());
  }

  // The entry's name as a relative path of plain parts ("\" read as "/", "." and empty parts dropped), or
  // empty when it may not be unpacked (absolute, a drive letter, a ".." part, nothing left).
  static std::filesystem::path SafeName(const std::string& name);
};

}  // namespace Mossquill
