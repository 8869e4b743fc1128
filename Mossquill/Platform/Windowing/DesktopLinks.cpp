#include "Platform/Windowing/DesktopLinks.h"

#include <mutex>
#include <system_error>

#include "Platform/Windowing/AppMenu.h"
#include "Platform/Windowing/DesktopEntry.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Text.h"

namespace Mossquill {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view RunKey = "software\\microsoft\\windows\\currentversion\\run";
constexpr std::string_view ApprovedKey =
    "software\\microsoft\\windows\\currentversion\\explorer\\startupapproved\\run";
constexpr std::string_view ClassesPrefix = "software\\classes\\";
constexpr std::string_view CommandSuffix = "\\shell\\open\\command";

struct Folders {
  std::mutex Lock;
  fs::path Config;  // the overrides of tests
  fs::path Data;
  UserFolders User;
};

Folders& State() {
  static Folders folders;
  return folders;
}

// Never a relative path: without the user's folders the entry is not written anywhere.
fs::path Given(const fs::path& folder) {
  if (folder.empty())
    throw RegistryError("The desktop's folders were not given", ErrorCode::RegistryIoFailed);
  return folder;
}

fs::path ConfigFolder() {
  auto& folders = State();
  std::lock_guard lock(folders.Lock);
  return Given(folders.Config.empty() ? folders.User.Config : folders.Config);
}

}  // namespace

fs::path DesktopLinks::DataHome() {
  auto& folders = State();
  std::lock_guard lock(folders.Lock);
  return Given(folders.Data.empty() ? folders.User.Data : folders.Data);
}

namespace {

// A value name that is a plain file name can name an entry; any other stays in the hive alone.
bool IsEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

[[noreturn]] void Failed(const fs::filesystem_error& e) {
  throw RegistryError(std::string("The desktop's entry could not be used: ") + e.what(),
                      ErrorCode::RegistryIoFailed);
}

std::optional<DesktopEntry> ReadEntry(const fs::path& file) {
  try {
    return DesktopEntry::Read(file);
  } catch (const fs::filesystem_error& e) {
    Failed(e);
  }
}

void WriteEntry(const DesktopEntry& entry, const fs::path& file) {
  try {
    entry.Write(file);
  } catch (const fs::filesystem_error& e) {
    Failed(e);
  }
}

bool RemoveFile(const fs::path& file) {
  std::error_code error;
  const bool removed = fs::remove(file, error);
  if (error)
    throw RegistryError("The desktop's entry " + file.string() + " could not be removed: " + error.message(),
                        ErrorCode::RegistryIoFailed);
  return removed;
}

bool MarksOff(const std::optional<RegistryValue>& mark) {
  return mark && mark->Kind == RegistryValueKind::Binary && !mark->Bytes.empty() && (mark->Bytes[0] & 1);
}

std::string MimeTypeOf(std::string_view scheme) {
  return "x-scheme-handler/" + std::string(scheme);
}

}  // namespace

DesktopLinks::Kind DesktopLinks::Of(std::string_view keyPath, std::string_view name) {
  const auto folded = Core::Text::ToLowerAscii(keyPath);
  if (folded == RunKey && IsEntryName(name)) return Kind::Run;
  if (folded == ApprovedKey && IsEntryName(name)) return Kind::Approved;
  if (name.empty() && SchemeOf(keyPath) &&
      folded == std::string(ClassesPrefix) + Core::Text::ToLowerAscii(*SchemeOf(keyPath)) +
                    std::string(CommandSuffix))
    return Kind::SchemeCommand;
  return Kind::None;
}

std::optional<std::string> DesktopLinks::SchemeOf(std::string_view keyPath) {
  if (!Core::Text::StartsWith(Core::Text::ToLowerAscii(keyPath), ClassesPrefix)) return std::nullopt;
  auto rest = keyPath.substr(ClassesPrefix.size());
  rest = rest.substr(0, rest.find('\\'));
  // A scheme's name: a letter, then letters, digits, "+", "-" and "." (RFC 3986).
  if (rest.empty() || !std::isalpha(static_cast<unsigned char>(rest.front()))) return std::nullopt;
  for (const char c : rest) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return Core::Text::ToLowerAscii(rest);
}

fs::path DesktopLinks::AutostartEntry(std::string_view name) {
  return ConfigFolder() / "autostart" / (std::string(name) + ".desktop");
}

fs::path DesktopLinks::SchemeEntry(std::string_view scheme) {
  return DataHome() / "applications" / (std::string(scheme) + "-handler.desktop");
}

fs::path DesktopLinks::MimeAppsFile() {
  return ConfigFolder() / "mimeapps.list";
}

std::optional<RegistryValue> DesktopLinks::ReadRun(std::string_view name,
                                                   std::optional<RegistryValue> stored) {
  const auto entry = ReadEntry(AutostartEntry(name));
  if (entry) {
    if (auto command = DesktopEntry::CommandFromExec(entry->Exec))
      return RegistryValue::FromString(std::move(*command));
  }
  return stored;
}

bool DesktopLinks::WriteRun(std::string_view name, const RegistryValue& value,
                            const std::optional<RegistryValue>& mark) {
  const auto file = AutostartEntry(name);
  std::optional<std::string> exec;
  if (value.Kind == RegistryValueKind::String) exec = DesktopEntry::ExecFromCommand(value.Text);
  if (!exec) {
    RemoveFile(file);
    return false;
  }
  const auto existing = ReadEntry(file);
  DesktopEntry entry;
  entry.Name = std::string(name);
  entry.Exec = std::move(*exec);
  entry.TurnedOff = existing ? existing->TurnedOff : MarksOff(mark);
  WriteEntry(entry, file);
  return true;
}

bool DesktopLinks::DeleteRun(std::string_view name) {
  return RemoveFile(AutostartEntry(name));
}

std::optional<RegistryValue> DesktopLinks::ReadApproved(std::string_view name,
                                                        std::optional<RegistryValue> stored) {
  const auto entry = ReadEntry(AutostartEntry(name));
  if (!entry) return stored;
  const bool binary = stored && stored->Kind == RegistryValueKind::Binary && !stored->Bytes.empty();
  if (entry->TurnedOff) {
    if (!binary) return RegistryValue::FromBinary({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    stored->Bytes[0] |= 1;
  } else if (binary) {
    stored->Bytes[0] &= static_cast<std::uint8_t>(~1u);
  }
  return stored;
}

void DesktopLinks::ShowApproved(std::string_view name, const std::optional<RegistryValue>& mark) {
  const auto file = AutostartEntry(name);
  auto entry = ReadEntry(file);
  if (!entry || entry->TurnedOff == MarksOff(mark)) return;
  entry->TurnedOff = MarksOff(mark);
  WriteEntry(*entry, file);
}

void DesktopLinks::SyncScheme(std::string_view scheme, const std::optional<std::string>& displayName,
                              const std::optional<std::string>& command) {
  const auto file = SchemeEntry(scheme);
  const auto exec = command ? DesktopEntry::ExecFromCommand(*command) : std::nullopt;
  try {
    if (!exec) {
      // The copy that registered the scheme is gone, and with it the menu's way to start it.
      if (const auto handler = ReadEntry(file)) {
        if (const auto words = DesktopEntry::SplitExec(handler->Exec)) AppMenu::RemoveFor(words->front());
      }
      RemoveFile(file);
      if (MimeApps::Default(MimeAppsFile(), MimeTypeOf(scheme)) == file.filename().string())
        MimeApps::SetDefault(MimeAppsFile(), MimeTypeOf(scheme), std::nullopt);
      return;
    }
    DesktopEntry entry;
    std::string name = displayName.value_or(std::string(scheme));
    if (Core::Text::StartsWith(name, "URL:")) name.erase(0, 4);
    entry.Name = name;
    entry.Exec = *exec;
    entry.MimeType = MimeTypeOf(scheme) + ";";
    entry.NoDisplay = true;
    if (ReadEntry(file) != entry) WriteEntry(entry, file);
    if (MimeApps::Default(MimeAppsFile(), MimeTypeOf(scheme)) != file.filename().string())
      MimeApps::SetDefault(MimeAppsFile(), MimeTypeOf(scheme), file.filename().string());
  } catch (const fs::filesystem_error& e) {
    Failed(e);
  }
}

bool DesktopLinks::SchemeInPlace(std::string_view scheme, std::string_view command) {
  const auto file = SchemeEntry(scheme);
  const auto entry = ReadEntry(file);
  const auto exec = DesktopEntry::ExecFromCommand(command);
  return entry && exec && entry->Exec == *exec &&
         MimeApps::Default(MimeAppsFile(), MimeTypeOf(scheme)) == file.filename().string();
}

void DesktopLinks::UseUserFolders(const UserFolders& user) {
  auto& folders = State();
  std::lock_guard lock(folders.Lock);
  folders.User = user;
}

void DesktopLinks::UseFolders(fs::path config, fs::path data) {
  auto& folders = State();
  std::lock_guard lock(folders.Lock);
  folders.Config = std::move(config);
  folders.Data = std::move(data);
}

}  // namespace Mossquill
