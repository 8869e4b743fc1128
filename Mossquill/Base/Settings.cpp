#include "Base/Settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <variant>
#include <vector>

#include "Base/Config.h"
#include "Base/Log.h"
#include "Errors.h"
#include "Json.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/FileLock.h"

namespace Mossquill {

namespace {

namespace fs = std::filesystem;

// A value the program does not store itself (a number, array or object written by someone else), kept as
// compact JSON so a save leaves it as it was.
struct OtherJson {
  std::string Text;

  bool operator==(const OtherJson&) const = default;
};

using Stored = std::variant<std::nullptr_t, std::string, bool, OtherJson>;

struct Member {
  std::string Key;
  Stored Value;

  bool operator==(const Member&) const = default;
};

// One key of a record: the value before this process changed it, and the value this process saved last
// (none: no key).
struct KeyChange {
  std::optional<Stored> Earlier;
  std::optional<Stored> Last;
};

}  // namespace

struct SettingsJournal {
  std::map<std::string, KeyChange> Keys;
  // The file when the record began: known unless it could not be read or parsed; no bytes: no file.
  bool Known = false;
  std::optional<std::string> Bytes;
  bool Open = true;
};

namespace {

struct Store {
  std::mutex Lock;
  std::optional<fs::path> Folder;
  bool Loaded = false;
  std::vector<Member> Values;  // in the order the keys were first added
  // Why the file on disk could not be parsed, until the next save has moved it aside.
  std::exception_ptr Damage;
  std::vector<std::weak_ptr<SettingsJournal>> Journals;

  std::mutex HookLock;
  Settings::SaveFailedHook SaveFailed;
  Settings::DamagedHook Damaged;
};

// What a save has to tell once the store's lock is released.
struct Saved {
  std::exception_ptr Failure;
  std::exception_ptr Damage;  // set when the save moved a damaged file aside
  fs::path Kept;
};

Store& TheStore() {
  static Store store;
  return store;
}

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void ThrowErrno(const fs::path& path, std::string_view what) {
  throw fs::filesystem_error(std::string(what), path, std::error_code(errno, std::generic_category()));
}

void WriteCompact(Core::JsonWriter& writer, const Core::JsonValue& value) {
  switch (value.Kind()) {
    case Core::JsonKind::Null:
      writer.Null();
      break;
    case Core::JsonKind::False:
    case Core::JsonKind::True:
      writer.Bool(value.Bool());
      break;
    case Core::JsonKind::Number:
      writer.RawValue(value.NumberText());
      break;
    case Core::JsonKind::String:
      writer.String(value.String());
      break;
    case Core::JsonKind::Array:
      writer.StartArray();
      for (const auto& item : value.Items()) WriteCompact(writer, item);
      writer.EndArray();
      break;
    case Core::JsonKind::Object:
      writer.StartObject();
      for (const auto& [name, member] : value.Members()) {
        writer.Key(name);
        WriteCompact(writer, member);
      }
      writer.EndObject();
      break;
  }
}

Stored ToValue(const Core::JsonValue& json) {
  if (json.IsString()) return json.String();
  if (json.IsBool()) return json.Bool();
  if (json.IsNull()) return nullptr;
  Core::JsonWriter writer;
  WriteCompact(writer, json);
  return OtherJson{writer.Take()};
}

fs::path FolderOf(const Store& store) {
  return store.Folder ? *store.Folder : Config::Folder();
}

// Nothing when there is no file.
std::optional<std::string> ReadBytes(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0 && errno == ENOENT) return std::nullopt;
  if (fd.Get() < 0) ThrowErrno(path, "settings not read");
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno(path, "settings not read");
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Raises Core::JsonError for text that is not JSON; a root other than an object holds nothing. A leading
// byte-order mark is skipped.
std::vector<Member> Members(std::string_view json) {
  if (json.substr(0, ByteOrderMark.size()) == ByteOrderMark) json.remove_prefix(ByteOrderMark.size());
  std::vector<Member> values;
  const auto document = Core::JsonDocument::Parse(json);
  if (!document.Root().IsObject()) return values;
  for (const auto& [name, value] : document.Root().Members()) {
    // The last of repeated names wins, at the place of the first.
    auto found = std::find_if(values.begin(), values.end(), [&](const Member& m) { return m.Key == name; });
    if (found != values.end())
      found->Value = ToValue(value);
    else
      values.push_back({name, ToValue(value)});
  }
  return values;
}

void Load(Store& store) {
  if (store.Loaded) return;
  const fs::path path = FolderOf(store) / "settings.json";
  std::vector<Member> values;
  try {
    // No file yet: the first change creates it.
    if (const auto text = ReadBytes(path)) values = Members(*text);
  } catch (const Core::JsonError& error) {
    values.clear();
    store.Damage = std::current_exception();
    Log::Warn(std::string("settings unreadable, starting afresh: ") + error.what());
  } catch (const std::system_error& error) {
    values.clear();
    Log::Warn(std::string("settings unreadable, starting afresh: ") + error.what());
  }
  store.Values = std::move(values);
  store.Loaded = true;
}

Member* Find(Store& store, std::string_view key) {
  auto found =
      std::find_if(store.Values.begin(), store.Values.end(), [&](const Member& m) { return m.Key == key; });
  return found == store.Values.end() ? nullptr : &*found;
}

std::optional<Stored> ValueOf(Store& store, std::string_view key) {
  const Member* member = Find(store, key);
  return member ? std::optional<Stored>(member->Value) : std::nullopt;
}

// The open records, for a change to be noted in.
std::vector<std::shared_ptr<SettingsJournal>> OpenJournals(Store& store) {
  std::vector<std::shared_ptr<SettingsJournal>> open;
  std::erase_if(store.Journals, [&open](const std::weak_ptr<SettingsJournal>& weak) {
    auto journal = weak.lock();
    if (!journal || !journal->Open) return true;
    open.push_back(std::move(journal));
    return false;
  });
  return open;
}

// Sets the key (none: removes it), as the open records note it: the value before, unless this process saved
// it last (then it is the one from before that), and the value saved now.
void Put(Store& store, std::string_view key, std::optional<Stored> value) {
  const auto before = ValueOf(store, key);
  for (const auto& journal : OpenJournals(store)) {
    auto [change, added] = journal->Keys.try_emplace(std::string(key));
    if (added || change->second.Last != before) change->second.Earlier = before;
    change->second.Last = value;
  }
  Member* member = Find(store, key);
  if (member && value)
    member->Value = std::move(*value);
  else if (value)
    store.Values.push_back({std::string(key), std::move(*value)});
  else if (member)
    store.Values.erase(store.Values.begin() + (member - store.Values.data()));
}

std::string Serialize(const std::vector<Member>& values) {
  Core::JsonWriter writer;
  writer.StartObject();
  for (const auto& member : values) {
    writer.Key(member.Key);
    std::visit(
        [&writer](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>)
            writer.Null();
          else if constexpr (std::is_same_v<T, std::string>)
            writer.String(value);
          else if constexpr (std::is_same_v<T, bool>)
            writer.Bool(value);
          else
            writer.RawValue(value.Text);
        },
        member.Value);
  }
  writer.EndObject();
  return writer.Take();
}

// Whether the values are those of the text, in whatever order; never for a text that does not parse.
bool SameValues(std::vector<Member> values, std::string_view text) {
  std::vector<Member> other;
  try {
    other = Members(text);
  } catch (const Core::JsonError&) {
    return false;
  }
  const auto byKey = [](const Member& a, const Member& b) { return a.Key < b.Key; };
  std::sort(values.begin(), values.end(), byKey);
  std::sort(other.begin(), other.end(), byKey);
  return values == other;
}

// The file as a change finds it.
struct Found {
  bool Read = false;                 // false: it could not be read
  std::optional<std::string> Bytes;  // none: there is no file
};

// Brings the store up to the file as it is now, so that a change is saved over what another process saved
// meanwhile. A file that cannot be read, or is missing, leaves the store as it is; one that cannot be parsed
// too, and is kept aside by the save.
Found Refresh(Store& store, const fs::path& file) {
  Found found;
  try {
    found.Bytes = ReadBytes(file);
    found.Read = true;
  } catch (const std::system_error&) {
    return found;
  }
  if (!found.Bytes) return found;
  try {
    store.Values = Members(*found.Bytes);
    store.Damage = nullptr;
  } catch (const Core::JsonError&) {
    if (!store.Damage) store.Damage = std::current_exception();
  }
  return found;
}

// The user's damaged file is kept for repair rather than lost to the save. One that cannot be moved aside is
// not replaced either: the save fails, and the next one tries again.
void KeepDamaged(Store& store, const fs::path& file, Saved& saved) {
  if (!store.Damage) return;
  fs::path kept = file;
  kept += ".damaged";
  if (::rename(file.c_str(), kept.c_str()) == 0) {
    saved.Damage = store.Damage;
    saved.Kept = std::move(kept);
  } else if (errno != ENOENT) {
    ThrowErrno(file, "settings not kept aside");
  }
  store.Damage = nullptr;
}

// Gives the file these bytes (none: no file), unless it holds them already.
void Place(const fs::path& file, const Found& found, const std::optional<std::string>& bytes) {
  if (found.Read && found.Bytes == bytes) return;
  if (bytes) {
    // The change holds the file's lock already: AtomicFile's own would wait for it for good.
    AtomicFile::Write(file, *bytes, {.Subject = "settings"});
  } else if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    ThrowErrno(file, "settings not removed");
  }
}

// What a change makes of the store: false when it changes nothing, then nothing is saved.
using Change = std::function<bool(Store&)>;
// The bytes the file is to hold after the change (none: no file).
using Outcome = std::function<std::optional<std::string>(const Store&)>;

std::optional<std::string> Whole(const Store& store) {
  return Serialize(store.Values);
}

// Under the store's lock: the change is made over the file as it now is, and saved. It stays made in the
// store when the save fails. What happened is reported by the caller once the lock is released.
Saved SaveChange(Store& store, const Change& change, const Outcome& outcome = Whole) {
  Saved saved;
  std::optional<fs::path> file;
  // Every process saving the file holds this lock, so that one's read of the file and its save made over it
  // are never split by another's save.
  std::optional<FileLock> lock;
  try {
    file = FolderOf(store) / "settings.json";
    lock.emplace(*file, true);
    if (!lock->Held()) ThrowErrno(lock->Path(), "settings not locked");
  } catch (const std::system_error&) {
    saved.Failure = std::current_exception();
  }
  const Found found = file ? Refresh(store, *file) : Found{};
  if (!change(store) || saved.Failure) return saved;
  try {
    KeepDamaged(store, *file, saved);
    Place(*file, saved.Damage ? Found{} : found, outcome(store));
  } catch (const std::system_error&) {
    saved.Failure = std::current_exception();
  }
  return saved;
}

void ReportDamage(Store& store, std::exception_ptr error, const fs::path& kept) {
  Settings::DamagedHook hook;
  {
    std::lock_guard lock(store.HookLock);
    hook = store.Damaged;
  }
  try {
    if (hook) {
      hook(error, kept);
    } else {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        Log::Warn("settings damaged, kept as " + kept.string() + ": " + e.what());
      }
    }
  } catch (...) {
    // The save is done; a failing report must not undo it.
  }
}

void ReportSaveFailure(Store& store, std::exception_ptr error) {
  if (!error) return;
  Settings::SaveFailedHook hook;
  {
    std::lock_guard lock(store.HookLock);
    hook = store.SaveFailed;
  }
  try {
    if (hook) {
      hook(error);
    } else {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        Log::Warn(std::string("settings not saved: ") + e.what());
      }
    }
  } catch (...) {
    // The value stays changed in memory; a failing report must not undo the caller's work.
  }
}

void Report(Store& store, const Saved& saved) {
  if (saved.Damage) ReportDamage(store, saved.Damage, saved.Kept);
  ReportSaveFailure(store, saved.Failure);
}

}  // namespace

std::optional<std::string> Settings::Get(std::string_view key) {
  Store& store = TheStore();
  std::lock_guard lock(store.Lock);
  Load(store);
  const Member* member = Find(store, key);
  if (!member) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&member->Value)) return *text;
  return std::nullopt;
}

bool Settings::GetBool(std::string_view key, bool fallback) {
  Store& store = TheStore();
  std::lock_guard lock(store.Lock);
  Load(store);
  const Member* member = Find(store, key);
  if (!member) return fallback;
  if (const auto* flag = std::get_if<bool>(&member->Value)) return *flag;
  return fallback;
}

namespace {

// One change made and saved under the store's lock, reported after it.
void Apply(const Change& change) {
  Store& store = TheStore();
  Saved saved;
  {
    std::lock_guard lock(store.Lock);
    Load(store);
    saved = SaveChange(store, change);
  }
  Report(store, saved);
}

}  // namespace

std::optional<std::string> Settings::Set(std::string_view key, std::optional<std::string> value) {
  Apply([&](Store& store) {
    Put(store, key, value ? Stored(*value) : Stored(nullptr));
    return true;
  });
  return value;
}

void Settings::SetBool(std::string_view key, bool value) {
  Apply([&](Store& store) {
    Put(store, key, value);
    return true;
  });
}

std::string Settings::GetOrCreate(std::string_view key, const std::function<std::string()>& make) {
  const auto textOf = [&](Store& store) -> std::optional<std::string> {
    const Member* member = Find(store, key);
    const auto* text = member ? std::get_if<std::string>(&member->Value) : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
  };
  Store& store = TheStore();
  Saved saved;
  std::string result;
  {
    std::lock_guard lock(store.Lock);
    Load(store);
    if (auto text = textOf(store)) return *text;
    // Another process may have made it meanwhile: the file, read again under its lock, decides.
    saved = SaveChange(store, [&](Store& current) {
      if (auto text = textOf(current)) {
        result = std::move(*text);
        return false;
      }
      result = make();
      Put(current, key, result);
      return true;
    });
  }
  Report(store, saved);
  return result;
}

void Settings::Save() {
  Apply([](Store&) { return true; });
}

void Settings::OnSaveFailed(SaveFailedHook hook) {
  Store& store = TheStore();
  std::lock_guard lock(store.HookLock);
  store.SaveFailed = std::move(hook);
}

void Settings::OnDamaged(DamagedHook hook) {
  Store& store = TheStore();
  std::lock_guard lock(store.HookLock);
  store.Damaged = std::move(hook);
}

void Settings::UseFolder(fs::path folder) {
  Store& store = TheStore();
  std::lock_guard lock(store.Lock);
  store.Folder = folder.empty() ? std::nullopt : std::optional<fs::path>(std::move(folder));
  store.Loaded = false;
  store.Values.clear();
  store.Damage = nullptr;
}

std::string Settings::Snapshot() {
  Store& store = TheStore();
  std::lock_guard lock(store.Lock);
  Load(store);
  return Serialize(store.Values);
}

void Settings::Restore(std::string_view snapshot) {
  const std::vector<Member> values = Members(snapshot);
  Apply([&](Store& store) {
    const std::vector<Member> held = store.Values;
    for (const auto& member : held)
      if (std::none_of(values.begin(), values.end(), [&](const Member& m) { return m.Key == member.Key; }))
        Put(store, member.Key, std::nullopt);
    for (const auto& member : values) Put(store, member.Key, member.Value);
    store.Values = values;  // in the snapshot's order
    return true;
  });
}

Settings::Record::Record() : journal_(std::make_shared<SettingsJournal>()) {
  Store& store = TheStore();
  std::lock_guard lock(store.Lock);
  try {
    journal_->Bytes = ReadBytes(FolderOf(store) / "settings.json");
    if (journal_->Bytes) Members(*journal_->Bytes);  // raises for a file that does not parse
    journal_->Known = true;
  } catch (const std::exception&) {
    // Then the keys are put back, and the file is not given its old bytes.
  }
  store.Journals.push_back(journal_);
}

Settings::Record::~Record() {
  if (!journal_) return;
  Store& store = TheStore();
  std::lock_guard lock(store.Lock);
  journal_->Open = false;
}

void Settings::Record::PutBack() {
  const auto journal = std::move(journal_);
  if (!journal) return;
  Store& store = TheStore();
  Saved saved;
  {
    std::lock_guard lock(store.Lock);
    journal->Open = false;
    if (journal->Keys.empty()) return;
    Load(store);
    saved = SaveChange(
        store,
        [&](Store& current) {
          for (const auto& [key, change] : journal->Keys)
            if (ValueOf(current, key) == change.Last) Put(current, key, change.Earlier);
          return true;
        },
        [&](const Store& current) -> std::optional<std::string> {
          const bool asFound = journal->Known && (journal->Bytes ? SameValues(current.Values, *journal->Bytes)
                                                                 : current.Values.empty());
          return asFound ? journal->Bytes : Serialize(current.Values);
        });
  }
  Report(store, saved);
}

}  // namespace Mossquill
