/*
 * Mirrors some registry values onto the desktop's Desktop Entry files. Run values become autostart
 * entries, the approval mark becomes those entries' turned-off state, and a scheme's open command
 * becomes a handler entry that is also the scheme's default in mimeapps.list. The folder paths and
 * the list of open records live in one process-wide State, guarded by its mutex. Every write or
 * removal of a desktop file runs inside a Changing guard. For each open record, that guard notes
 * the file as it was before and as this process left it, so that Record::PutBack can restore it.
 * File-system errors become RegistryError through Failed.
 */
#include "Platform/Windowing/DesktopLinks.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "Platform/Files/AtomicFile.h"
#include "Platform/Windowing/AppMenu.h"
#include "Platform/Windowing/DesktopEntry.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Text.h"

namespace Mossquill {

namespace fs = std::filesystem;

namespace {

// One file of a record: as it was before this process changed it, and as this process left it.
struct KeptFile {
  // Changing's destructor clears this again when a later snapshot cannot be read, so one
  // unreadable moment keeps the file from being put back.
  bool Known = false;                 // false: it could not be read, and is not put back
  std::optional<std::string> Before;  // none: there was no file
  // Replaced by the file's own permissions whenever Before holds bytes; PutBackFile applies the
  // mode only in that case.
  fs::perms Mode = fs::perms::owner_read | fs::perms::owner_write;
  // Set by Changing's destructor after each change; none when the file was removed or is absent
  // afterwards.
  std::optional<std::string> Left;
};

}  // namespace

// Owned by a Record and reached by Changing through the weak pointers in State().Journals; a
// path's entry in Files is created at the first change of that file.
struct DesktopLinksJournal {
  std::map<fs::path, KeptFile> Files;
  // The default handler of each type this process changed, as it was before.
  std::map<std::string, std::optional<std::string>> Defaults;
  // Cleared by ~Record or PutBack under the folders' lock; after that, OpenJournals drops the
  // journal and no further change is noted in it.
  bool Open = true;
};

namespace {

// Lower case, because every comparison is against a path folded with ToLowerAscii, so the key's
// case does not matter.
constexpr std::string_view RunKey = "software\\microsoft\\windows\\currentversion\\run";
constexpr std::string_view ApprovedKey =
    "software\\microsoft\\windows\\currentversion\\explorer\\startupapproved\\run";
constexpr std::string_view ClassesPrefix = "software\\classes\\";
constexpr std::string_view CommandSuffix = "\\shell\\open\\command";

// A non-empty Config or Data overrides the user's folder. The journals are weak, so a Record that
// ends without PutBack is not kept alive here.
struct Folders {
  std::mutex Lock;
  fs::path Config;  // the overrides of tests
  fs::path Data;
  UserFolders User;
  std::vector<std::weak_ptr<DesktopLinksJournal>> Journals;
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
  // The test override wins when it is set. The emptiness check in Given applies to whichever
  // folder was chosen.
  return Given(folders.Config.empty() ? folders.User.Config : folders.Config);
}

}  // namespace

fs::path DesktopLinks::DataHome() {
  auto& folders = State();
  std::lock_guard lock(folders.Lock);
  // Same choice as ConfigFolder, for the data folder.
  return Given(folders.Data.empty() ? folders.User.Data : folders.Data);
}

namespace {

// A value name that is a plain file name can name an entry; any other stays in the hive alone.
bool IsEntryName(std::string_view name) {
  // Rules out "." and "..", and names with "/" or NUL, so a Run value name cannot turn
  // AutostartEntry's path into a different folder or a cut path.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Being [[noreturn]] lets callers such as ReadEntry end after their catch without a return.
[[noreturn]] void Failed(const fs::filesystem_error& e) {
  throw RegistryError(std::string("The desktop's entry could not be used: ") + e.what(),
                      ErrorCode::RegistryIoFailed);
}

// The file's bytes; none when there is no file. Raises filesystem_error when it cannot be read.
std::optional<std::string> BytesOf(const fs::path& file) {
  std::error_code error;
  // The error_code form lets a failed check raise, instead of reading as "no file".
  if (!fs::exists(file, error)) {
    if (error) throw fs::filesystem_error("desktop file not read", file, error);
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves failbit set without eofbit, so it raises instead of
  // reading as empty.
  if (!in && !in.eof())
    throw fs::filesystem_error("desktop file not read", file, std::make_error_code(std::errc::io_error));
  return bytes;
}

// Catches filesystem_error so that an unreadable file gives Known false instead of stopping the
// change it surrounds; permissions are read only when there are bytes.
KeptFile Keep(const fs::path& file) {
  KeptFile kept;
  try {
    kept.Before = BytesOf(file);
    if (kept.Before) kept.Mode = fs::status(file).permissions();
    kept.Known = true;
  } catch (const fs::filesystem_error&) {
    // Known stays false.
  }
  return kept;
}

// Under the lock, it returns the live open journals and prunes expired or closed weak pointers in
// the same pass; the shared pointers keep the journals alive for as long as the Changing runs.
std::vector<std::shared_ptr<DesktopLinksJournal>> OpenJournals() {
  auto& folders = State();
  std::lock_guard lock(folders.Lock);
  std::vector<std::shared_ptr<DesktopLinksJournal>> open;
  std::erase_if(folders.Journals, [&open](const std::weak_ptr<DesktopLinksJournal>& weak) {
    auto journal = weak.lock();
    if (!journal || !journal->Open) return true;
    open.push_back(std::move(journal));
    return false;
  });
  return open;
}

// Around each change of a desktop file, for the open records: the file as it was before (again when someone
// else changed it since this process last did), and as this process left it.
class Changing {
 public:
  // The first change of a file in a record keeps the current bytes as Before. For a later change,
  // if the file no longer matches Left, someone else changed it and the snapshot is taken again.
  // Example: this process turns A into B (Before A, Left B), another writes C, and the next change
  // sees C ≠ B, so Before becomes C and PutBack would restore C.
  explicit Changing(fs::path file) : file_(std::move(file)), journals_(OpenJournals()) {
    for (const auto& journal : journals_) {
      auto [kept, added] = journal->Files.try_emplace(file_);
      if (added) {
        kept->second = Keep(file_);
        continue;
      }
      auto now = Keep(file_);
      // An unreadable current state keeps the earlier snapshot.
      if (now.Known && now.Before != kept->second.Left) kept->second = std::move(now);
    }
  }
  // Also runs while an exception from the write unwinds, so Left always reflects what is actually
  // on disk.
  ~Changing() {
    if (journals_.empty()) return;
    const KeptFile now = Keep(file_);
    for (const auto& journal : journals_) {
      auto& kept = journal->Files[file_];
      // Once unknown, the file stays unknown for the record.
      kept.Known = kept.Known && now.Known;
      kept.Left = now.Before;
    }
  }
  Changing(const Changing&) = delete;
  Changing& operator=(const Changing&) = delete;

 private:
  fs::path file_;
  std::vector<std::shared_ptr<DesktopLinksJournal>> journals_;
};

std::optional<DesktopEntry> ReadEntry(const fs::path& file) {
  try {
    return DesktopEntry::Read(file);
  } catch (const fs::filesystem_error& e) {
    Failed(e);
  }
}

void WriteEntry(const DesktopEntry& entry, const fs::path& file) {
  // Declared before the write so that its destructor snapshots the file after the write.
  const Changing changing(file);
  try {
    entry.Write(file);
  } catch (const fs::filesystem_error& e) {
    Failed(e);
  }
}

bool RemoveFile(const fs::path& file) {
  const Changing changing(file);
  std::error_code error;
  // Returns false with no error when there was no file.
  const bool removed = fs::remove(file, error);
  if (error)
    throw RegistryError("The desktop's entry " + file.string() + " could not be removed: " + error.message(),
                        ErrorCode::RegistryIoFailed);
  return removed;
}

// Turned off only for a non-empty binary value with bit 0 of its first byte set; no value, another
// kind, or empty bytes all read as turned on.
bool MarksOff(const std::optional<RegistryValue>& mark) {
  return mark && mark->Kind == RegistryValueKind::Binary && !mark->Bytes.empty() && (mark->Bytes[0] & 1);
}

std::string MimeTypeOf(std::string_view scheme) {
  return "x-scheme-handler/" + std::string(scheme);
}

// Sets the scheme's default handler (none: removes it), noted for the open records.
void SetDefaultHandler(std::string_view scheme, const std::optional<std::string>& desktopFile) {
  const auto file = DesktopLinks::MimeAppsFile();
  const auto type = MimeTypeOf(scheme);
  // The default is captured before anything changes. try_emplace keeps only the first value per
  // type, so a record holds the handler from before this process's first change.
  const auto before = MimeApps::Default(file, type);
  for (const auto& journal : OpenJournals()) journal->Defaults.try_emplace(type, before);
  const Changing changing(file);
  MimeApps::SetDefault(file, type,
                       desktopFile ? std::optional<std::string_view>(*desktopFile) : std::nullopt);
}

// A file of a record back as it was, when it is still as this process left it; of the default handlers, the
// types this process changed, when someone else changed the file since.
void PutBackFile(const fs::path& file, const KeptFile& kept,
                 const std::map<std::string, std::optional<std::string>>& defaults) {
  // A file whose earlier state is unknown is left as it is.
  if (!kept.Known) return;
  const auto now = BytesOf(file);
  if (now == kept.Before) return;
  // Still exactly as this process left it: the whole file goes back. Where there was no file, it
  // is removed; that removal is noted only by other open records, since this one is already
  // closed.
  if (now == kept.Left) {
    if (!kept.Before) {
      RemoveFile(file);
      return;
    }
    // The folder may have been removed since, so it is recreated before the write.
    fs::create_directories(file.parent_path());
    AtomicFile::Write(file, *kept.Before, {.Subject = "desktop file"});
    fs::permissions(file, kept.Mode);
    return;
  }
  // Someone else changed the file since: only mimeapps.list is mended, type by type; any other
  // file keeps the foreign change.
  if (file != DesktopLinks::MimeAppsFile()) return;
  for (const auto& [type, before] : defaults) {
    // Types already back at their earlier default are skipped, so the file is rewritten only where
    // it differs.
    if (MimeApps::Default(file, type) == before) continue;
    MimeApps::SetDefault(file, type, before ? std::optional<std::string_view>(*before) : std::nullopt);
  }
}

}  // namespace

// From now on, every Changing notes its file into this journal.
DesktopLinks::Record::Record() : journal_(std::make_shared<DesktopLinksJournal>()) {
  auto& folders = State();
  std::lock_guard lock(folders.Lock);
  folders.Journals.push_back(journal_);
}

// A moved-from Record has no journal. Closing without PutBack leaves the files as they are; the
// next OpenJournals prunes the weak pointer.
DesktopLinks::Record::~Record() {
  if (!journal_) return;
  auto& folders = State();
  std::lock_guard lock(folders.Lock);
  journal_->Open = false;
}

void DesktopLinks::Record::PutBack() {
  // Moving the journal out makes a second PutBack, and the destructor, do nothing.
  const auto journal = std::move(journal_);
  if (!journal) return;
  {
    auto& folders = State();
    std::lock_guard lock(folders.Lock);
    // Closed first, so PutBack's own writes are not noted in this journal.
    journal->Open = false;
  }
  std::exception_ptr failure;
  // Files are tried in path order, and a failure does not stop the loop. The inner catch turns
  // filesystem_error into RegistryError; the outer one keeps only the first failure.
  for (const auto& [file, kept] : journal->Files) {
    try {
      try {
        PutBackFile(file, kept, journal->Defaults);
      } catch (const fs::filesystem_error& e) {
        Failed(e);
      }
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool DesktopLinks::KeepsKey(std::string_view keyPath) {
  const auto folded = Core::Text::ToLowerAscii(keyPath);
  return folded == RunKey || folded == ApprovedKey;
}

DesktopLinks::Kind DesktopLinks::Of(std::string_view keyPath, std::string_view name) {
  const auto folded = Core::Text::ToLowerAscii(keyPath);
  if (folded == RunKey && IsEntryName(name)) return Kind::Run;
  if (folded == ApprovedKey && IsEntryName(name)) return Kind::Approved;
  // Only the default value (empty name) of exactly Software\Classes\<scheme>\shell\open\command
  // counts. For example, "Software\Classes\Foo\shell\open\command" gives scheme "foo" and matches,
  // while a deeper key or a named value gives None.
  if (name.empty() && SchemeOf(keyPath) &&
      folded == std::string(ClassesPrefix) + Core::Text::ToLowerAscii(*SchemeOf(keyPath)) +
                    std::string(CommandSuffix))
    return Kind::SchemeCommand;
  return Kind::None;
}

std::optional<std::string> DesktopLinks::SchemeOf(std::string_view keyPath) {
  if (!Core::Text::StartsWith(Core::Text::ToLowerAscii(keyPath), ClassesPrefix)) return std::nullopt;
  auto rest = keyPath.substr(ClassesPrefix.size());
  // Keeps the first path segment after the prefix, or the whole rest when there is no further
  // backslash.
  rest = rest.substr(0, rest.find('\\'));
  // A scheme's name: a letter, then letters, digits, "+", "-" and "." (RFC 3986).
  if (rest.empty() || !std::isalpha(static_cast<unsigned char>(rest.front()))) return std::nullopt;
  for (const char c : rest) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  // Folded, so differently cased keys map to the same handler entry and MIME type.
  return Core::Text::ToLowerAscii(rest);
}

fs::path DesktopLinks::AutostartEntry(std::string_view name) {
  // For example, name "N" gives <config>/autostart/N.desktop.
  return ConfigFolder() / "autostart" / (std::string(name) + ".desktop");
}

fs::path DesktopLinks::SchemeEntry(std::string_view scheme) {
  // For example, scheme "foo" gives <data>/applications/foo-handler.desktop; this file name is
  // what mimeapps.list names as the default.
  return DataHome() / "applications" / (std::string(scheme) + "-handler.desktop");
}

fs::path DesktopLinks::MimeAppsFile() {
  return ConfigFolder() / "mimeapps.list";
}

std::optional<RegistryValue> DesktopLinks::ReadRun(std::string_view name,
                                                   std::optional<RegistryValue> stored) {
  const auto entry = ReadEntry(AutostartEntry(name));
  if (entry) {
    // An entry whose Exec cannot be turned back into a command falls back to the hive's value.
    if (auto command = DesktopEntry::CommandFromExec(entry->Exec))
      return RegistryValue::FromString(std::move(*command));
  }
  return stored;
}

bool DesktopLinks::WriteRun(std::string_view name, const RegistryValue& value,
                            const std::optional<RegistryValue>& mark) {
  const auto file = AutostartEntry(name);
  std::optional<std::string> exec;
  // Only string values can become entries. Any other kind, or a command that does not start with a
  // quoted program, removes a stale entry and leaves the value to the hive.
  if (value.Kind == RegistryValueKind::String) exec = DesktopEntry::ExecFromCommand(value.Text);
  if (!exec) {
    RemoveFile(file);
    return false;
  }
  const auto existing = ReadEntry(file);
  DesktopEntry entry;
  entry.Name = std::string(name);
  entry.Exec = std::move(*exec);
  // An existing entry keeps its turned-off state, so rewriting the command does not flip it; a new
  // entry takes that state from the approval mark.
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
  // A stored value with a first byte that can be set or cleared.
  const bool binary = stored && stored->Kind == RegistryValueKind::Binary && !stored->Bytes.empty();
  if (entry->TurnedOff) {
    // With no usable stored mark, a fresh binary value is made whose first byte has bit 0 set, so
    // MarksOff reads it as turned off.
    if (!binary) return RegistryValue::FromBinary({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    stored->Bytes[0] |= 1;
  } else if (binary) {
    // Only bit 0 follows the entry; the other bytes are kept. A turned-on entry with no binary
    // mark returns the stored value unchanged, which may be nothing.
    stored->Bytes[0] &= static_cast<std::uint8_t>(~1u);
  }
  return stored;
}

void DesktopLinks::ShowApproved(std::string_view name, const std::optional<RegistryValue>& mark) {
  const auto file = AutostartEntry(name);
  auto entry = ReadEntry(file);
  // Nothing is written when there is no entry or it already matches, so no change is noted.
  if (!entry || entry->TurnedOff == MarksOff(mark)) return;
  entry->TurnedOff = MarksOff(mark);
  WriteEntry(*entry, file);
}

void DesktopLinks::SyncScheme(std::string_view scheme, const std::optional<std::string>& displayName,
                              const std::optional<std::string>& command) {
  const auto file = SchemeEntry(scheme);
  // No command, and a command that cannot be an Exec value, both mean removal.
  const auto exec = command ? DesktopEntry::ExecFromCommand(*command) : std::nullopt;
  try {
    if (!exec) {
      // The copy that registered the scheme is gone, and with it the menu's way to start it.
      if (const auto handler = ReadEntry(file)) {
        if (const auto words = DesktopEntry::SplitExec(handler->Exec)) {
          // The program is the first word of the old handler's Exec. The menu's entry and icon for
          // it are removed inside Changing guards, so records can put them back.
          const Changing menu(AppMenu::EntryFile()), icon(AppMenu::IconFile());
          AppMenu::RemoveFor(words->front());
        }
      }
      RemoveFile(file);
      // The default is cleared only while it still names this handler; a default pointing at
      // another application is kept.
      if (MimeApps::Default(MimeAppsFile(), MimeTypeOf(scheme)) == file.filename().string())
        SetDefaultHandler(scheme, std::nullopt);
      return;
    }
    DesktopEntry entry;
    std::string name = displayName.value_or(std::string(scheme));
    // For example, "URL:Foo Protocol" becomes "Foo Protocol".
    if (Core::Text::StartsWith(name, "URL:")) name.erase(0, 4);
    entry.Name = name;
    entry.Exec = *exec;
    entry.MimeType = MimeTypeOf(scheme) + ";";
    entry.NoDisplay = true;
    // The whole entry is compared with the one on disk, so an unchanged handler is not rewritten;
    // a missing file compares unequal and is written.
    if (ReadEntry(file) != entry) WriteEntry(entry, file);
    if (MimeApps::Default(MimeAppsFile(), MimeTypeOf(scheme)) != file.filename().string())
      SetDefaultHandler(scheme, file.filename().string());
  } catch (const fs::filesystem_error& e) {
    Failed(e);
  }
}

bool DesktopLinks::SchemeInPlace(std::string_view scheme, std::string_view command) {
  const auto file = SchemeEntry(scheme);
  const auto entry = ReadEntry(file);
  const auto exec = DesktopEntry::ExecFromCommand(command);
  // In place only when the entry exists, the command converts, the Exec values match and
  // mimeapps.list names this file; other keys such as Name are not compared.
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
  // Empty paths bring back the user's folders for each later path lookup.
  folders.Config = std::move(config);
  folders.Data = std::move(data);
}

}  // namespace Mossquill
