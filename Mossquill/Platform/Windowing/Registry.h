#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Errors.h"
#include "Platform/Runtime/UserFolders.h"

namespace Mossquill {

enum class RegistryValueKind : std::uint32_t { String = 1, Binary = 3, DWord = 4 };

struct RegistryValue {
  RegistryValueKind Kind = RegistryValueKind::String;
  std::string Text;                 // String
  std::vector<std::uint8_t> Bytes;  // Binary
  std::uint32_t Number = 0;         // DWord

  static RegistryValue FromString(std::string text);
  static RegistryValue FromDWord(std::uint32_t number);
  static RegistryValue FromBinary(std::vector<std::uint8_t> bytes);

  bool operator==(const RegistryValue&) const = default;
  std::string ToString() const;
};

struct RegistryJournal;

// A failed registry operation; Code() is the system's error code (ErrorCode): FileNotFound (no such key or
// value), AccessDenied, RegistryCorrupt (the stored hive is damaged), RegistryIoFailed (the hive could not
// be read or written), KeyDeleted.
class RegistryError : public Core::Error {
 public:
  using Error::Error;
};

// An open key of the current user's registry. Key paths are joined with backslashes; paths and value names
// compare without regard to ASCII case. The empty value name is the key's default value.
class RegistryKey {
 public:
  const std::string& Path() const { return path_; }
  bool Writable() const { return writable_; }

  std::optional<RegistryValue> GetValue(std::string_view name) const;
  void SetValue(std::string_view name, const RegistryValue& value);
  // A missing value is not an error unless asked for (then FileNotFound).
  void DeleteValue(std::string_view name, bool throwOnMissing = false);
  std::vector<std::string> ValueNames() const;
  std::vector<std::string> SubKeyNames() const;

 private:
  // Access as for any use, and a key opened for writing.
  void CheckWritable() const;
  friend class Registry;
  RegistryKey(std::string path, bool writable) : path_(std::move(path)), writable_(writable) {}
  std::string path_;
  bool writable_;
};

// The current user's registry, kept in one file ("registry.json" under $XDG_CONFIG_HOME/Mossquill). Every
// change rewrites the file under a new name and moves it over the old one, while holding a lock file, so
// several processes can share it; a write that leaves the hive as it was writes nothing.
class Registry {
 public:
  // The program keeps a few small values there; a larger file is taken as damaged (RegistryCorrupt) rather
  // than read into memory on every access.
  static constexpr std::size_t MaxFileSize = 4 * 1024 * 1024;

  // Nothing when the key does not exist.
  static std::optional<RegistryKey> OpenKey(std::string_view path, bool writable = false);
  // Opens the key for writing, creating it and its parents when missing.
  static RegistryKey CreateKey(std::string_view path);
  // FileNotFound for a missing key, AccessDenied for a key that still has subkeys.
  static void DeleteKey(std::string_view path);
  static void DeleteKeyTree(std::string_view path);

  // Empty until the user's folders are handed over; until then every operation fails (RegistryIoFailed).
  static std::filesystem::path File();
  // Set once by the entry: the file under the user's configuration folder, and the desktop's folders.
  static void UseFolders(const UserFolders& folders);

  // The calling thread's operations on one hive, loaded once, with both locks held (others wait) until
  // Commit() saves it once and throws what failed; an inner batch joins the outer one. Leaving by an
  // exception still saves what was changed, best effort: the caller sees the exception in flight.
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    void Commit();

   private:
    bool owner_ = false;
  };

  // What this process changes in the registry while the record is open, wherever it is kept: each key and
  // value as it was before (as another process left it last, if any), the file as the record found it, and
  // the desktop's files that hold its values (DesktopLinks::Record). Not inside a batch.
  class Record {
   public:
    Record();
    Record(Record&&) noexcept = default;
    Record& operator=(Record&&) noexcept = default;
    ~Record();
    // Puts back each key and value that still holds what this process left in it; what another process
    // changed since keeps that change. The desktop does not follow: its files get their own bytes back. When
    // that leaves the hive as the record found it, the file gets its bytes back (or goes, when there was
    // none); a file that needs no change is not written. Ends the record. Raises RegistryError once
    // everything was tried.
    void PutBack();

   private:
    std::shared_ptr<RegistryJournal> journal_;
  };

  // Seams for tests: another file (empty restores the one under the user's folders), and keys that refuse
  // access (the key and everything below it).
  static void UseFile(std::filesystem::path file);
  static void DenyAccess(std::string_view path);
  static void AllowAll();
};

}  // namespace Mossquill
