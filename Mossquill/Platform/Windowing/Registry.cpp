#include "Platform/Windowing/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <type_traits>

#include "Base64.h"
#include "Json.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/FileLock.h"
#include "Platform/Windowing/DesktopLinks.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Text.h"

namespace Mossquill {

namespace {

struct KeyRecord {
  std::string Path;  // as first created
  std::vector<std::pair<std::string, RegistryValue>> Values;

  bool operator==(const KeyRecord&) const = default;
};

// The whole hive, by folded key path. The root ("") always exists.
struct Hive {
  std::map<std::string, KeyRecord> Keys;

  bool operator==(const Hive&) const = default;
};

// A key's path or a value of a record: as it was before this process changed it, and as this process left it
// (none: no key, no value).
template <typename T>
struct Change {
  std::optional<T> Earlier;
  std::optional<T> Last;

  // A change by this process: what was there is what goes back, unless this process left it so itself.
  void Note(bool first, const std::optional<T>& before, const std::optional<T>& after) {
    if (first || Last != before) Earlier = before;
    Last = after;
  }
};

struct ValueChange : Change<RegistryValue> {
  std::string Name;  // as first seen
};

}  // namespace

struct RegistryJournal {
  std::map<std::string, Change<std::string>> Keys;                    // by folded path
  std::map<std::pair<std::string, std::string>, ValueChange> Values;  // by folded path and name
  // The file when the record began: known unless it could not be read or parsed; no bytes: no file.
  bool Known = false;
  std::optional<std::string> Bytes;
  Hive Found;
  std::optional<DesktopLinks::Record> Links;
  bool Open = true;
};

namespace {

struct Settings {
  std::mutex Lock;                // File and Denied
  std::filesystem::path File;     // empty: the default
  std::filesystem::path Default;  // under the user's folders; empty until they are handed over
  std::set<std::string> Denied;
  // Held for each operation, or for a whole batch; taken before Lock, never after it.
  std::mutex Work;
  // Schemes whose desktop handler a read found out of line with the hive: the next change under them
  // brings it back even when it leaves the hive as it was. Under Work.
  std::set<std::string> Unsynced;
  // The records that note what this process changes. Under Work.
  std::vector<std::weak_ptr<RegistryJournal>> Journals;
};

Settings& State() {
  static Settings settings;
  return settings;
}

std::string Fold(std::string_view text) {
  return Core::Text::ToLowerAscii(text);
}

// "Software\\Classes\\x" without empty parts; backslashes at either end are dropped.
std::string Normalise(std::string_view path) {
  std::string result;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (!part.empty()) {
      if (!result.empty()) result += '\\';
      result += part;
    }
    start = end + 1;
  }
  return result;
}

std::string ParentOf(const std::string& path) {
  auto pos = path.rfind('\\');
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::filesystem::path CurrentFile() {
  auto& state = State();
  return state.File.empty() ? state.Default : state.File;
}

void CheckAccess(const std::string& path) {
  auto folded = Fold(path);
  auto& state = State();
  std::lock_guard lock(state.Lock);
  for (const auto& denied : state.Denied) {
    if (denied.empty() || folded == denied || Core::Text::StartsWith(folded, denied + "\\")) {
      throw RegistryError("Access to the registry key '" + path + "' is denied.", ErrorCode::AccessDenied);
    }
  }
}

const char* KindName(RegistryValueKind kind) {
  switch (kind) {
    case RegistryValueKind::String:
      return "REG_SZ";
    case RegistryValueKind::Binary:
      return "REG_BINARY";
    case RegistryValueKind::DWord:
      return "REG_DWORD";
  }
  return "REG_SZ";
}

[[noreturn]] void Damaged(const std::filesystem::path& file, const std::string& why) {
  throw RegistryError("The registry file " + file.string() + " is damaged: " + why,
                      ErrorCode::RegistryCorrupt);
}

Hive Parse(const std::filesystem::path& file, const std::string& text) {
  Hive hive;
  Core::JsonDocument document;
  try {
    document = Core::JsonDocument::Parse(text);
  } catch (const Core::JsonError& e) {
    Damaged(file, e.what());
  }
  const auto& root = document.Root();
  const auto* keys = root.IsObject() ? root.Find("keys") : nullptr;
  if (!keys || !keys->IsArray()) Damaged(file, "no key list");
  for (const auto& key : keys->Items()) {
    const auto* path = key.IsObject() ? key.Find("path") : nullptr;
    const auto* values = key.IsObject() ? key.Find("values") : nullptr;
    if (!path || !path->IsString() || !values || !values->IsArray())
      Damaged(file, "a key without path or values");
    KeyRecord record{Normalise(path->String()), {}};
    for (const auto& value : values->Items()) {
      const auto* name = value.IsObject() ? value.Find("name") : nullptr;
      const auto* kind = value.IsObject() ? value.Find("kind") : nullptr;
      const auto* data = value.IsObject() ? value.Find("data") : nullptr;
      if (!name || !name->IsString() || !kind || !kind->IsString() || !data)
        Damaged(file, "a malformed value");
      RegistryValue parsed;
      if (kind->String() == "REG_SZ" && data->IsString()) {
        parsed = RegistryValue::FromString(data->String());
      } else if (kind->String() == "REG_DWORD" && data->IsNumber()) {
        auto number = data->TryInt64();
        if (!number || *number < 0 || *number > 0xFFFFFFFFll) Damaged(file, "a number out of range");
        parsed = RegistryValue::FromDWord(static_cast<std::uint32_t>(*number));
      } else if (kind->String() == "REG_BINARY" && data->IsString()) {
        auto bytes = Core::Hex::Decode(data->String());
        if (!bytes) Damaged(file, "binary data that is not hexadecimal");
        parsed = RegistryValue::FromBinary(std::move(*bytes));
      } else {
        Damaged(file, "a value of unknown kind");
      }
      record.Values.emplace_back(name->String(), std::move(parsed));
    }
    auto folded = Fold(record.Path);
    hive.Keys[folded] = std::move(record);
  }
  hive.Keys.try_emplace("", KeyRecord{});
  return hive;
}

std::string Serialise(const Hive& hive) {
  Core::JsonWriter writer;
  writer.StartObject();
  writer.Key("keys");
  writer.StartArray();
  for (const auto& [folded, key] : hive.Keys) {
    if (folded.empty() && key.Values.empty()) continue;
    writer.StartObject();
    writer.String("path", key.Path);
    writer.Key("values");
    writer.StartArray();
    for (const auto& [name, value] : key.Values) {
      writer.StartObject();
      writer.String("name", name);
      writer.String("kind", KindName(value.Kind));
      switch (value.Kind) {
        case RegistryValueKind::String:
          writer.String("data", value.Text);
          break;
        case RegistryValueKind::DWord:
          writer.Integer("data", value.Number);
          break;
        case RegistryValueKind::Binary:
          writer.String("data", Core::Hex::Encode(value.Bytes));
          break;
      }
      writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  return writer.Take();
}

std::optional<std::string> ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && !ec) return std::nullopt;
    throw RegistryError("The registry file " + file.string() + " could not be read.",
                        ErrorCode::RegistryIoFailed);
  }
  // Read no further than one byte past the limit, which is enough to tell a file that is too large.
  std::string text;
  char buffer[16384];
  while (in && text.size() <= Registry::MaxFileSize) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad())
    throw RegistryError("The registry file " + file.string() + " could not be read.",
                        ErrorCode::RegistryIoFailed);
  if (text.size() > Registry::MaxFileSize)
    Damaged(file, "larger than " + std::to_string(Registry::MaxFileSize) + " bytes");
  return text;
}

Hive Load(const std::filesystem::path& file) {
  auto text = ReadFile(file);
  if (!text) {
    Hive hive;
    hive.Keys[""] = KeyRecord{};
    return hive;
  }
  return Parse(file, *text);
}

// Under the hive's exclusive file lock, which also covers the read before it. No bytes: no file.
void Write(const std::filesystem::path& file, const std::optional<std::string>& bytes) {
  try {
    if (bytes)
      AtomicFile::Write(file, *bytes, {.Subject = "registry"});
    else
      std::filesystem::remove(file);
  } catch (const std::filesystem::filesystem_error& e) {
    throw RegistryError("The registry file " + file.string() + " could not be written: " + e.code().message(),
                        ErrorCode::RegistryIoFailed);
  }
}

void Save(const std::filesystem::path& file, const Hive& hive) {
  Write(file, Serialise(hive));
}

// Gives the file exactly these bytes (none: no file), unless it holds them already.
void Place(const std::filesystem::path& file, const std::optional<std::string>& bytes) {
  bool same = false;
  try {
    same = ReadFile(file) == bytes;
  } catch (const RegistryError&) {
    // Unreadable or too large: it is replaced.
  }
  if (!same) Write(file, bytes);
}

KeyRecord* FindKey(Hive& hive, const std::string& path) {
  auto it = hive.Keys.find(Fold(path));
  return it == hive.Keys.end() ? nullptr : &it->second;
}

template <typename Key>
auto FindValue(Key& key, std::string_view name) {
  auto folded = Fold(name);
  return std::find_if(key.Values.begin(), key.Values.end(),
                      [&](const auto& entry) { return Fold(entry.first) == folded; });
}

const char ApprovedPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::optional<RegistryValue> StoredValue(Hive& hive, const std::string& path, std::string_view name) {
  auto* key = FindKey(hive, path);
  if (!key) return std::nullopt;
  auto it = FindValue(*key, name);
  if (it == key->Values.end()) return std::nullopt;
  return it->second;
}

// After a change under a scheme's key, the desktop's handler follows what the hive now registers.
void SyncScheme(Hive& hive, const std::string& scheme) {
  const std::string root = "Software\\Classes\\" + scheme;
  const auto protocol = StoredValue(hive, root, "URL Protocol");
  const auto name = StoredValue(hive, root, "");
  const auto command = StoredValue(hive, root + "\\shell\\open\\command", "");
  std::optional<std::string> text;
  if (protocol && command && command->Kind == RegistryValueKind::String) text = command->Text;
  std::optional<std::string> display;
  if (name && name->Kind == RegistryValueKind::String) display = name->Text;
  DesktopLinks::SyncScheme(scheme, display, text);
}

// The key and its parents, where they are missing.
KeyRecord& MakeKey(Hive& hive, const std::string& path) {
  std::vector<std::string> chain;
  for (auto p = path; !p.empty(); p = ParentOf(p)) chain.push_back(p);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    hive.Keys.try_emplace(Fold(*it), KeyRecord{*it, {}});
  return hive.Keys.at(Fold(path));
}

// A key to read: the hive's, or one the desktop keeps, which is there in every profile as in Windows, whether
// the hive holds it yet or not.
const KeyRecord& KeyToRead(Hive& hive, const std::string& path) {
  static const KeyRecord kept;
  if (const auto* key = FindKey(hive, path)) return *key;
  if (DesktopLinks::KeepsKey(path)) return kept;
  throw RegistryError("The registry key '" + path + "' was deleted.", ErrorCode::KeyDeleted);
}

// A key to change: the hive's, or one the desktop keeps, made in the hive on the way.
KeyRecord& ExistingKey(Hive& hive, const std::string& path) {
  if (auto* key = FindKey(hive, path)) return *key;
  KeyToRead(hive, path);
  return MakeKey(hive, path);
}

bool HasSubKeys(const Hive& hive, const std::string& folded) {
  auto prefix = folded.empty() ? std::string() : folded + "\\";
  for (const auto& [path, key] : hive.Keys) {
    if (!path.empty() && path != folded && Core::Text::StartsWith(path, prefix)) return true;
  }
  return false;
}

std::vector<std::shared_ptr<RegistryJournal>> OpenJournals() {
  std::vector<std::shared_ptr<RegistryJournal>> open;
  std::erase_if(State().Journals, [&open](const std::weak_ptr<RegistryJournal>& weak) {
    auto journal = weak.lock();
    if (!journal || !journal->Open) return true;
    open.push_back(std::move(journal));
    return false;
  });
  return open;
}

const KeyRecord* KeyAt(const Hive& hive, const std::string& folded) {
  auto it = hive.Keys.find(folded);
  return it == hive.Keys.end() ? nullptr : &it->second;
}

std::optional<std::string> PathOf(const KeyRecord* key) {
  return key ? std::optional<std::string>(key->Path) : std::nullopt;
}

// A key's values by folded name.
std::map<std::string, const std::pair<std::string, RegistryValue>*> ValuesOf(const KeyRecord* key) {
  std::map<std::string, const std::pair<std::string, RegistryValue>*> values;
  if (key)
    for (const auto& entry : key->Values) values.emplace(Fold(entry.first), &entry);
  return values;
}

void NoteValues(RegistryJournal& journal, const std::string& folded, const KeyRecord* was,
                const KeyRecord* is) {
  const auto before = ValuesOf(was);
  const auto after = ValuesOf(is);
  std::set<std::string> names;
  for (const auto& [name, entry] : before) names.insert(name);
  for (const auto& [name, entry] : after) names.insert(name);
  for (const auto& name : names) {
    const auto* wasValue = before.contains(name) ? before.at(name) : nullptr;
    const auto* isValue = after.contains(name) ? after.at(name) : nullptr;
    const auto valueOf = [](const std::pair<std::string, RegistryValue>* entry) {
      return entry ? std::optional<RegistryValue>(entry->second) : std::nullopt;
    };
    if (valueOf(wasValue) == valueOf(isValue)) continue;
    auto [change, first] = journal.Values.try_emplace({folded, name});
    if (first) change->second.Name = (wasValue ? wasValue : isValue)->first;
    change->second.Note(first, valueOf(wasValue), valueOf(isValue));
  }
}

// What one operation of this process made of the hive, noted in a record.
void Note(RegistryJournal& journal, const Hive& before, const Hive& after) {
  std::set<std::string> paths;
  for (const auto& [folded, key] : before.Keys) paths.insert(folded);
  for (const auto& [folded, key] : after.Keys) paths.insert(folded);
  for (const auto& folded : paths) {
    const KeyRecord* was = KeyAt(before, folded);
    const KeyRecord* is = KeyAt(after, folded);
    if (was && is && *was == *is) continue;
    if (PathOf(was) != PathOf(is)) {
      auto [change, first] = journal.Keys.try_emplace(folded);
      change->second.Note(first, PathOf(was), PathOf(is));
    }
    NoteValues(journal, folded, was, is);
  }
}

// Puts back in the hive what a record noted, where it is still as this process left it.
void Undo(Hive& hive, const RegistryJournal& journal) {
  // Keys this process took away come back first, to hold their values.
  for (const auto& [folded, change] : journal.Keys)
    if (change.Earlier && !change.Last && !hive.Keys.contains(folded))
      hive.Keys.emplace(folded, KeyRecord{*change.Earlier, {}});
  for (const auto& [id, change] : journal.Values) {
    auto key = hive.Keys.find(id.first);
    if (key == hive.Keys.end()) continue;
    auto& values = key->second.Values;
    const auto value = FindValue(key->second, id.second);
    const bool held = value != values.end();
    if ((held ? std::optional<RegistryValue>(value->second) : std::nullopt) != change.Last) continue;
    if (!change.Earlier) {
      if (held) values.erase(value);
    } else if (held) {
      value->second = *change.Earlier;
    } else {
      values.emplace_back(change.Name, *change.Earlier);
    }
  }
  // Keys this process made go again when nothing is left in them, the deepest first.
  std::vector<std::string> made;
  for (const auto& [folded, change] : journal.Keys)
    if (!change.Earlier && change.Last) made.push_back(folded);
  std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& folded : made) {
    auto key = hive.Keys.find(folded);
    if (key != hive.Keys.end() && key->second.Values.empty() && !HasSubKeys(hive, folded))
      hive.Keys.erase(key);
  }
}

// The hive's keys and values, whatever the order of a key's values; an empty root counts as none.
using Content =
    std::map<std::string,
             std::pair<std::string, std::map<std::string, std::pair<std::string, RegistryValue>>>>;

Content ContentOf(const Hive& hive) {
  Content content;
  for (const auto& [folded, key] : hive.Keys) {
    if (folded.empty() && key.Values.empty()) continue;
    auto& [path, values] = content[folded];
    path = key.Path;
    for (const auto& [name, value] : key.Values) values.emplace(Fold(name), std::pair(name, value));
  }
  return content;
}

// What one thread works on under both locks: a single operation, or a batch of them.
struct Session {
  std::filesystem::path File;
  bool Opened = false;
  std::optional<FileLock> Lock;
  bool Loaded = false;
  std::exception_ptr Damage;  // the file is damaged: reads fail, the first change sets it aside
  Hive Data;
  bool Changed = false;           // the file is to be written
  std::set<std::string> Schemes;  // whose desktop handler is to follow the hive at the end
  // The file is to hold exactly these bytes (none: no file) rather than the hive's own text.
  std::optional<std::optional<std::string>> Exactly;
};

// A batch of the calling thread: its session, with the process's lock held until it ends.
struct OpenBatch {
  std::unique_lock<std::mutex> Held{State().Work};
  Session Work;
};

thread_local std::unique_ptr<OpenBatch> currentBatch;

// The folder and the file lock; a writer makes the folder and must hold the lock. A batch opens as a writer.
void Open(Session& session, bool write) {
  if (session.Opened) return;
  {
    auto& state = State();
    std::lock_guard lock(state.Lock);
    session.File = CurrentFile();
  }
  const auto& file = session.File;
  if (file.empty())
    throw RegistryError("The registry has no file: the user's folders were not given",
                        ErrorCode::RegistryIoFailed);
  std::error_code ec;
  if (write) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
      throw RegistryError("The registry folder could not be made: " + ec.message(),
                          ErrorCode::RegistryIoFailed);
    ::chmod(file.parent_path().c_str(), 0700);
  }
  if (std::filesystem::is_directory(file.parent_path(), ec)) {
    session.Lock.emplace(file, write);
    if (write && !session.Lock->Held()) {
      session.Lock.reset();
      throw RegistryError("The registry file " + file.string() + " could not be locked.",
                          ErrorCode::RegistryIoFailed);
    }
  }
  session.Opened = true;
}

// Runs one operation on the session's hive. A damaged file fails reads; a change keeps the damaged file
// beside the new one and starts afresh. A change notes whether it left the hive as it was, so that an
// operation that changes nothing writes nothing; after a change of a value or key under a scheme's key
// (`synced`), the desktop's handler is to follow.
template <typename F>
auto Run(Session& session, bool write, std::string_view synced, F&& operation) {
  if (!session.Loaded) {
    try {
      session.Data = Load(session.File);
    } catch (const RegistryError& e) {
      if (e.Code() != static_cast<std::int32_t>(ErrorCode::RegistryCorrupt)) throw;
      session.Damage = std::current_exception();
      session.Data = Hive{};
      session.Data.Keys[""] = KeyRecord{};
    }
    session.Loaded = true;
  }
  if (session.Damage) {
    if (!write) std::rethrow_exception(session.Damage);
    std::error_code ec;
    std::filesystem::rename(session.File, session.File.string() + ".damaged", ec);
    session.Damage = nullptr;
    session.Changed = true;
  }
  const auto call = [&] {
    if constexpr (std::is_invocable_v<F, Hive&>)
      return operation(session.Data);
    else
      return operation(session.Data, session);
  };
  if (!write) return call();
  // Settled when the operation ends, also when it failed half-way, so that a batch keeps what it did change.
  struct Settle {
    Session& Work;
    const Hive Before;
    std::string_view Synced;
    ~Settle() {
      const bool changed = Work.Data != Before;
      Work.Changed = Work.Changed || changed;
      const auto scheme = DesktopLinks::SchemeOf(Synced);
      if (scheme && (changed || State().Unsynced.contains(*scheme))) Work.Schemes.insert(*scheme);
      if (changed)
        for (const auto& journal : OpenJournals()) Note(*journal, Before, Work.Data);
    }
  } settle{session, session.Data, synced};
  return call();
}

// Writes the hive when it changed, then brings each changed scheme's desktop handler in line with what was
// written. Every scheme is tried; the first failure is thrown.
void Finish(Session& session) {
  if (session.Exactly)
    Place(session.File, *session.Exactly);
  else if (session.Changed)
    Save(session.File, session.Data);
  std::exception_ptr failure;
  for (const auto& scheme : session.Schemes) {
    try {
      SyncScheme(session.Data, scheme);
      State().Unsynced.erase(scheme);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// The work, under the process's lock for the registry (the thread's batch holds it already).
template <typename F>
void UnderWork(F&& work) {
  if (currentBatch) return work();
  std::lock_guard lock(State().Work);
  work();
}

// One operation: inside the thread's batch on its hive, else under both locks of its own, saved at once.
template <typename F>
auto Transact(bool write, std::string_view synced, F&& operation) {
  if (currentBatch) {
    auto& session = currentBatch->Work;
    Open(session, true);
    return Run(session, write, synced, std::forward<F>(operation));
  }
  std::lock_guard lock(State().Work);
  Session session;
  Open(session, write);
  if constexpr (std::is_void_v<decltype(Run(session, write, synced, operation))>) {
    Run(session, write, synced, operation);
    Finish(session);
  } else {
    auto result = Run(session, write, synced, operation);
    Finish(session);
    return result;
  }
}

}  // namespace

RegistryValue RegistryValue::FromString(std::string text) {
  RegistryValue value;
  value.Kind = RegistryValueKind::String;
  value.Text = std::move(text);
  return value;
}

RegistryValue RegistryValue::FromDWord(std::uint32_t number) {
  RegistryValue value;
  value.Kind = RegistryValueKind::DWord;
  value.Number = number;
  return value;
}

RegistryValue RegistryValue::FromBinary(std::vector<std::uint8_t> bytes) {
  RegistryValue value;
  value.Kind = RegistryValueKind::Binary;
  value.Bytes = std::move(bytes);
  return value;
}

std::string RegistryValue::ToString() const {
  return std::string("RegistryValue { Kind = ") + KindName(Kind) + ", Text = " + Text +
         ", Bytes = " + Core::Hex::Encode(Bytes) + ", Number = " + std::to_string(Number) + " }";
}

std::optional<RegistryValue> RegistryKey::GetValue(std::string_view name) const {
  CheckAccess(path_);
  return Transact(false, {}, [&](Hive& hive, Session& session) -> std::optional<RegistryValue> {
    const auto& key = KeyToRead(hive, path_);
    auto it = FindValue(key, name);
    std::optional<RegistryValue> stored;
    if (it != key.Values.end()) stored = it->second;
    switch (DesktopLinks::Of(path_, name)) {
      case DesktopLinks::Kind::Run:
        return DesktopLinks::ReadRun(name, std::move(stored));
      case DesktopLinks::Kind::Approved:
        return DesktopLinks::ReadApproved(name, std::move(stored));
      case DesktopLinks::Kind::SchemeCommand: {
        // A link scheme counts as registered only while the desktop would hand its links to the command
        // (a batch's changed scheme is handed over when the batch ends).
        const auto scheme = *DesktopLinks::SchemeOf(path_);
        if (stored && stored->Kind == RegistryValueKind::String &&
            StoredValue(hive, "Software\\Classes\\" + scheme, "URL Protocol") &&
            !session.Schemes.contains(scheme) && !DesktopLinks::SchemeInPlace(scheme, stored->Text)) {
          State().Unsynced.insert(scheme);
          return std::nullopt;
        }
        return stored;
      }
      case DesktopLinks::Kind::None:
        break;
    }
    return stored;
  });
}

void RegistryKey::CheckWritable() const {
  CheckAccess(path_);
  if (!writable_) {
    throw RegistryError("The registry key '" + path_ + "' was opened for reading.", ErrorCode::AccessDenied);
  }
}

void RegistryKey::SetValue(std::string_view name, const RegistryValue& value) {
  CheckWritable();
  Transact(true, path_, [&](Hive& hive) {
    auto& key = ExistingKey(hive, path_);
    const auto kind = DesktopLinks::Of(path_, name);
    if (kind == DesktopLinks::Kind::Run &&
        DesktopLinks::WriteRun(name, value, StoredValue(hive, ApprovedPath, name))) {
      auto it = FindValue(key, name);
      if (it != key.Values.end()) key.Values.erase(it);
      return;
    }
    auto it = FindValue(key, name);
    if (it == key.Values.end()) {
      key.Values.emplace_back(std::string(name), value);
    } else {
      it->second = value;
    }
    if (kind == DesktopLinks::Kind::Approved) DesktopLinks::ShowApproved(name, value);
  });
}

void RegistryKey::DeleteValue(std::string_view name, bool throwOnMissing) {
  CheckWritable();
  Transact(true, path_, [&](Hive& hive) {
    // A key the desktop keeps is not made in the hive for a value it cannot hold.
    KeyToRead(hive, path_);
    auto* key = FindKey(hive, path_);
    const auto kind = DesktopLinks::Of(path_, name);
    const bool hadEntry = kind == DesktopLinks::Kind::Run && DesktopLinks::DeleteRun(name);
    if (kind == DesktopLinks::Kind::Approved) DesktopLinks::ShowApproved(name, std::nullopt);
    if (!key || FindValue(*key, name) == key->Values.end()) {
      if (throwOnMissing && !hadEntry) {
        throw RegistryError("The registry value '" + std::string(name) + "' does not exist.",
                            ErrorCode::FileNotFound);
      }
      return;
    }
    key->Values.erase(FindValue(*key, name));
  });
}

std::vector<std::string> RegistryKey::ValueNames() const {
  CheckAccess(path_);
  return Transact(false, {}, [&](Hive& hive) {
    std::vector<std::string> names;
    for (const auto& [name, value] : KeyToRead(hive, path_).Values) names.push_back(name);
    return names;
  });
}

std::vector<std::string> RegistryKey::SubKeyNames() const {
  CheckAccess(path_);
  return Transact(false, {}, [&](Hive& hive) {
    KeyToRead(hive, path_);
    auto folded = Fold(path_);
    auto prefix = folded.empty() ? std::string() : folded + "\\";
    std::vector<std::string> names;
    for (const auto& [path, key] : hive.Keys) {
      if (path.empty() || path == folded || !Core::Text::StartsWith(path, prefix)) continue;
      auto rest = path.substr(prefix.size());
      if (rest.find('\\') == std::string::npos)
        names.push_back(key.Path.substr(key.Path.size() - rest.size()));
    }
    return names;
  });
}

std::optional<RegistryKey> Registry::OpenKey(std::string_view path, bool writable) {
  auto normal = Normalise(path);
  CheckAccess(normal);
  return Transact(false, {}, [&](Hive& hive) -> std::optional<RegistryKey> {
    auto* key = FindKey(hive, normal);
    if (!key)
      return DesktopLinks::KeepsKey(normal) ? std::optional(RegistryKey(normal, writable)) : std::nullopt;
    return RegistryKey(normal.empty() ? normal : key->Path, writable);
  });
}

RegistryKey Registry::CreateKey(std::string_view path) {
  auto normal = Normalise(path);
  CheckAccess(normal);
  return Transact(true, {}, [&](Hive& hive) {
    // Parents first, so every key on the way exists on its own.
    const auto& key = MakeKey(hive, normal);
    return RegistryKey(normal.empty() ? normal : key.Path, true);
  });
}

void Registry::DeleteKey(std::string_view path) {
  auto normal = Normalise(path);
  CheckAccess(normal);
  Transact(true, normal, [&](Hive& hive) {
    auto folded = Fold(normal);
    if (folded.empty() || !hive.Keys.contains(folded)) {
      throw RegistryError("The registry key '" + normal + "' does not exist.", ErrorCode::FileNotFound);
    }
    if (HasSubKeys(hive, folded)) {
      throw RegistryError("The registry key '" + normal + "' has subkeys.", ErrorCode::AccessDenied);
    }
    hive.Keys.erase(folded);
  });
}

void Registry::DeleteKeyTree(std::string_view path) {
  auto normal = Normalise(path);
  CheckAccess(normal);
  Transact(true, normal, [&](Hive& hive) {
    auto folded = Fold(normal);
    if (folded.empty() || !hive.Keys.contains(folded)) {
      throw RegistryError("The registry key '" + normal + "' does not exist.", ErrorCode::FileNotFound);
    }
    std::erase_if(hive.Keys, [&](const auto& entry) {
      return entry.first == folded || Core::Text::StartsWith(entry.first, folded + "\\");
    });
  });
}

std::filesystem::path Registry::File() {
  auto& state = State();
  std::lock_guard lock(state.Lock);
  return CurrentFile();
}

Registry::Batch::Batch() {
  if (currentBatch) return;
  currentBatch = std::make_unique<OpenBatch>();
  owner_ = true;
}

Registry::Batch::~Batch() {
  if (!owner_) return;
  owner_ = false;
  const auto batch = std::move(currentBatch);
  try {
    Finish(batch->Work);
  } catch (...) {
    // Best effort while leaving early: the exception in flight is the one the caller learns of.
  }
}

void Registry::Batch::Commit() {
  if (!owner_) return;
  owner_ = false;
  const auto batch = std::move(currentBatch);
  Finish(batch->Work);
}

Registry::Record::Record() : journal_(std::make_shared<RegistryJournal>()) {
  UnderWork([this] {
    journal_->Links.emplace();
    try {
      const auto file = File();
      if (file.empty()) throw RegistryError("no registry file", ErrorCode::RegistryIoFailed);
      journal_->Bytes = ReadFile(file);
      if (journal_->Bytes) journal_->Found = Parse(file, *journal_->Bytes);
      journal_->Found.Keys.try_emplace("", KeyRecord{});
      journal_->Known = true;
    } catch (const RegistryError&) {
      // Then what changed is put back, and the file is not given its old bytes.
    }
    State().Journals.push_back(journal_);
  });
}

Registry::Record::~Record() {
  if (!journal_) return;
  UnderWork([this] { journal_->Open = false; });
}

void Registry::Record::PutBack() {
  const auto journal = std::move(journal_);
  if (!journal) return;
  bool changed = false;
  UnderWork([&] {
    journal->Open = false;
    changed = !journal->Keys.empty() || !journal->Values.empty();
  });
  std::exception_ptr failure;
  try {
    if (changed) {
      Transact(true, {}, [&](Hive& hive, Session& session) {
        Undo(hive, *journal);
        if (journal->Known && ContentOf(hive) == ContentOf(journal->Found)) session.Exactly = journal->Bytes;
      });
    }
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    UnderWork([&] { journal->Links->PutBack(); });
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void Registry::UseFolders(const UserFolders& folders) {
  {
    auto& state = State();
    std::lock_guard lock(state.Lock);
    state.Default =
        folders.Config.empty() ? std::filesystem::path() : folders.Config / "Mossquill" / "registry.json";
  }
  DesktopLinks::UseUserFolders(folders);
}

void Registry::UseFile(std::filesystem::path file) {
  auto& state = State();
  std::lock_guard lock(state.Lock);
  state.File = std::move(file);
}

void Registry::DenyAccess(std::string_view path) {
  auto& state = State();
  std::lock_guard lock(state.Lock);
  state.Denied.insert(Fold(Normalise(path)));
}

void Registry::AllowAll() {
  auto& state = State();
  std::lock_guard lock(state.Lock);
  state.Denied.clear();
}

}  // namespace Mossquill
