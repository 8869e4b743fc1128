#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Runtime/UserFolders.h"
#include "Platform/Windowing/Registry.h"

namespace Mossquill {

struct DesktopLinksJournal;

// The registry values that the desktop itself must act on, kept where it reads them (used by Registry
// only, under its lock):
// - a Run value "N" is the Exec line of the user's autostart entry "N.desktop" ($XDG_CONFIG_HOME/autostart);
//   a value of another kind stays in the hive, where the desktop never starts it;
// - the StartupApproved\Run value "N" is kept in the hive and shown by the same entry's "turned off" keys:
//   the desktop's own Hidden=true or X-GNOME-Autostart-enabled=false read as bit 0 of the first byte;
// - a scheme's open command under Software\Classes (a key with "URL Protocol") is kept in the hive and
//   mirrored as a handler entry ($XDG_DATA_HOME/applications) that is the scheme's default handler in
//   $XDG_CONFIG_HOME/mimeapps.list; the command reads as missing while the desktop would not run it. When the
//   command goes, the application menu's entry of the program it ran (AppMenu) goes with it.
// File errors raise RegistryError with RegistryIoFailed.
class DesktopLinks {
 public:
  enum class Kind { None, Run, Approved, SchemeCommand };

  // The desktop's files that the links change while the record is open (autostart and handler entries, the
  // default handlers, the menu's entry that goes with a scheme), each as it was before this process changed
  // it (as another process left it last, if any). Kept by Registry::Record.
  class Record {
   public:
    Record();
    Record(Record&&) noexcept = default;
    Record& operator=(Record&&) noexcept = default;
    ~Record();
    // Gives each file that is still as this process left it its bytes and mode back, or removes it where
    // there was none. A file someone else changed since keeps that change; of the default handlers then only
    // the types this process changed go back. Every file is tried; the first failure is raised. Ends the
    // record.
    void PutBack();

   private:
    std::shared_ptr<DesktopLinksJournal> journal_;
  };

  // The keys whose values the desktop keeps (the Run key, the approval list): Windows has them in every
  // profile, so they are there whether the hive holds them or not.
  static bool KeepsKey(std::string_view keyPath);
  // Which of them a key path (normalised, as created) and value name is.
  static Kind Of(std::string_view keyPath, std::string_view name);
  // The scheme a "Software\Classes\<scheme>..." path is under, or nothing.
  static std::optional<std::string> SchemeOf(std::string_view keyPath);

  // Run: the value the entry holds, else the hive's.
  static std::optional<RegistryValue> ReadRun(std::string_view name, std::optional<RegistryValue> stored);
  // Run: true when the value went to the entry (then it leaves the hive), false when it stays in the hive.
  // The entry keeps its "turned off" state; a new one takes it from the approval mark.
  static bool WriteRun(std::string_view name, const RegistryValue& value,
                       const std::optional<RegistryValue>& mark);
  // Run: removes the entry; whether there was one.
  static bool DeleteRun(std::string_view name);

  static std::optional<RegistryValue> ReadApproved(std::string_view name,
                                                   std::optional<RegistryValue> stored);
  // The entry, when there is one, shows the mark (nothing: turned on).
  static void ShowApproved(std::string_view name, const std::optional<RegistryValue>& mark);

  // The handler entry and default handler agree with the registered command (nothing: no handler).
  static void SyncScheme(std::string_view scheme, const std::optional<std::string>& displayName,
                         const std::optional<std::string>& command);
  static bool SchemeInPlace(std::string_view scheme, std::string_view command);

  static std::filesystem::path AutostartEntry(std::string_view name);
  static std::filesystem::path SchemeEntry(std::string_view scheme);
  static std::filesystem::path MimeAppsFile();
  // $XDG_DATA_HOME, or the test seam's folder.
  static std::filesystem::path DataHome();

  // The user's configuration and data folders, handed over through Registry::UseFolders.
  static void UseUserFolders(const UserFolders& folders);
  // Test seam: other folders in place of the user's configuration and data folders (empty: the user's).
  static void UseFolders(std::filesystem::path config, std::filesystem::path data);
};

}  // namespace Mossquill
