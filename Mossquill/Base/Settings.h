#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Mossquill {

struct SettingsJournal;

// The per-user key/value store "settings.json" in the data folder: one JSON object of text and boolean
// values, read once. Every change is saved over the file as it then is, read again under the file's lock, so
// that what another process saved to other keys stays. A file that cannot be parsed is started afresh from
// and, at the first save, moved aside to "settings.json.damaged" rather than overwritten; when it cannot be
// moved, saves fail until it can. Any thread; one lock.
class Settings {
 public:
  // What this process changes in the store while the record is open: each key with the value it held before
  // (the last one another process saved, if any), and the file as the record found it. Any thread.
  class Record {
   public:
    Record();
    Record(Record&&) noexcept = default;
    Record& operator=(Record&&) noexcept = default;
    ~Record();
    // Puts back each key this process changed that still holds what this process saved last: its earlier
    // value, or no key where there was none. A key another process saved since keeps that save, and so do
    // other keys. When that leaves the store as the record found it, the file gets its bytes back (or goes,
    // when there was none); a file that needs no change is not written. Ends the record. A failed save is
    // reported as any other.
    void PutBack();

   private:
    std::shared_ptr<SettingsJournal> journal_;
  };

  // Called with the error of a save that failed, after the store's lock is released, so it may use the
  // store again (the report sender reads the install id, which lives here).
  using SaveFailedHook = std::function<void(std::exception_ptr error)>;
  // Called, once and likewise after the lock is released, when the first save after a file that could not be
  // parsed has moved that file aside to `kept` (replacing an older copy there), with the parser's error.
  using DamagedHook = std::function<void(std::exception_ptr error, const std::filesystem::path& kept)>;

  // The key's text; absent when the key is missing or holds anything but a JSON string.
  static std::optional<std::string> Get(std::string_view key);
  // The key's value when it is a JSON boolean, else the default.
  static bool GetBool(std::string_view key, bool fallback);
  // Stores the text (absent as JSON null), saves, and gives the text back.
  static std::optional<std::string> Set(std::string_view key, std::optional<std::string> value);
  static void SetBool(std::string_view key, bool value);
  // The key's text; when it has none, the made one, stored and saved in the same step.
  static std::string GetOrCreate(std::string_view key, const std::function<std::string()>& make);
  static void Save();
  // Everything the store holds, as the JSON text of one object.
  static std::string Snapshot();
  // Makes the store hold exactly what the snapshot held (keys added since are gone) and saves. Raises
  // Core::JsonError for a text that is not a snapshot, and changes nothing then.
  static void Restore(std::string_view snapshot);

  // Until the report sender takes it over, a failed save is logged at level warn.
  static void OnSaveFailed(SaveFailedHook hook);
  // Likewise a damaged file kept aside.
  static void OnDamaged(DamagedHook hook);

  // Test seam: read and write the store in this folder from now on (empty: the data folder), starting
  // from its file as a new process would.
  static void UseFolder(std::filesystem::path folder);
};

}  // namespace Mossquill
