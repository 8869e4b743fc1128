#include "Platform/Windowing/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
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

struct Settings {
  std::mutex Lock;             // File and Denied
  std::filesystem::path File;  // empty: the default
  std::filesystem::path Default;  // under the user's folders; empty until they are handed over
  std::set<std::string> Denied;
  // Held for each operation, or for a whole batch; taken before Lock, never after it.
  std::mutex Work;
  // Schemes whose desktop handler a read found out of line with the hive: the next change under them
  // brings it back even when it leaves the hive as it was. Under Work.
  std::set<std::string> Unsynced;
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

// The file lock that serialises the processes sharing the hive; released when it goes out of scope.
class FileLock {
 public:
  FileLock(const std::filesystem::path& file, bool exclusive) {
    auto path = file.string() + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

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

// Under the hive's exclusive file lock, which also covers the read before it.
void Save(const std::filesystem::path& file, const Hive& hive) {
  try {
    AtomicFile::Write(file, Serialise(hive), {.Subject = "registry"});
  } catch (const std::filesystem::filesystem_error& e) {
    throw RegistryError("The registry file " + file.string() + " could not be written: " + e.code().message(),
                        ErrorCode::RegistryIoFailed);
  }
}

KeyRecord* FindKey(Hive& hive, const std::string& path) {
  auto it = hive.Keys.find(Fold(path));
  return it == hive.Keys.end() ? nullptr : &it->second;
}

auto FindValue(KeyRecord& key, std::string_view name) {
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

KeyRecord& ExistingKey(Hive& hive, const std::string& path) {
  auto* key = FindKey(hive, path);
  if (!key) throw RegistryError("The registry key '" + path + "' was deleted.", ErrorCode::KeyDeleted);
  return *key;
}

bool HasSubKeys(const Hive& hive, const std::string& folded) {
  auto prefix = folded.empty() ? std::string() : folded + "\\";
  for (const auto& [path, key] : hive.Keys) {
    if (!path.empty() && path != folded && Core::Text::StartsWith(path, prefix)) return true;
  }
  return false;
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
    }
  } settle{session, session.Data, synced};
  return call();
}

// Writes the hive when it changed, then brings each changed scheme's desktop handler in line with what was
// written. Every scheme is tried; the first failure is thrown.
void Finish(Session& session) {
  if (session.Changed) Save(session.File, session.Data);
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
    auto& key = ExistingKey(hive, path_);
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
      // Where the desktop's "turned off" is read, as Windows keeps the approval list beside the Run key.
      for (auto p = std::string(ApprovedPath); !p.empty(); p = ParentOf(p))
        hive.Keys.try_emplace(Fold(p), KeyRecord{p, {}});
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
    auto& key = ExistingKey(hive, path_);
    const auto kind = DesktopLinks::Of(path_, name);
    const bool hadEntry = kind == DesktopLinks::Kind::Run && DesktopLinks::DeleteRun(name);
    if (kind == DesktopLinks::Kind::Approved) DesktopLinks::ShowApproved(name, std::nullopt);
    auto it = FindValue(key, name);
    if (it == key.Values.end()) {
      if (throwOnMissing && !hadEntry) {
        throw RegistryError("The registry value '" + std::string(name) + "' does not exist.",
                            ErrorCode::FileNotFound);
      }
      return;
    }
    key.Values.erase(it);
  });
}

std::vector<std::string> RegistryKey::ValueNames() const {
  CheckAccess(path_);
  return Transact(false, {}, [&](Hive& hive) {
    std::vector<std::string> names;
    for (const auto& [name, value] : ExistingKey(hive, path_).Values) names.push_back(name);
    return names;
  });
}

std::vector<std::string> RegistryKey::SubKeyNames() const {
  CheckAccess(path_);
  return Transact(false, {}, [&](Hive& hive) {
    ExistingKey(hive, path_);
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
    if (!key) return std::nullopt;
    return RegistryKey(normal.empty() ? normal : key->Path, writable);
  });
}

RegistryKey Registry::CreateKey(std::string_view path) {
  auto normal = Normalise(path);
  CheckAccess(normal);
  return Transact(true, {}, [&](Hive& hive) {
    // Parents first, so every key on the way exists on its own.
    std::vector<std::string> chain;
    for (auto p = normal; !p.empty(); p = ParentOf(p)) chain.push_back(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      hive.Keys.try_emplace(Fold(*it), KeyRecord{*it, {}});
    auto* key = FindKey(hive, normal);
    return RegistryKey(normal.empty() ? normal : key->Path, true);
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
