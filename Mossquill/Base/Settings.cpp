#include "Base/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

namespace Mossquill {

namespace {

namespace fs = std::filesystem;

// A value the program does not store itself (a number, array or object written by someone else), kept as
// compact JSON so a save leaves it as it was.
struct OtherJson {
  std::string Text;
};

using Stored = std::variant<std::nullptr_t, std::string, bool, OtherJson>;

struct Member {
  std::string Key;
  Stored Value;
};

struct Store {
  std::mutex Lock;
  std::optional<fs::path> Folder;
  bool Loaded = false;
  std::vector<Member> Values;  // in the order the keys were first added
  // Why the file on disk could not be parsed, until the next save has moved it aside.
  std::exception_ptr Damage;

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

std::string ReadWhole(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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

// Raises Core::JsonError for text that is not JSON; a root other than an object holds nothing.
std::vector<Member> Members(std::string_view json) {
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
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
      // No file yet: the first change creates it.
    } else {
      std::string text = ReadWhole(path);
      std::string_view json = text;
      if (json.substr(0, ByteOrderMark.size()) == ByteOrderMark) json.remove_prefix(ByteOrderMark.size());
      values = Members(json);
    }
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

void Put(Store& store, std::string_view key, Stored value) {
  if (Member* member = Find(store, key))
    member->Value = std::move(value);
  else
    store.Values.push_back({std::string(key), std::move(value)});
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

void WriteFile(const fs::path& folder, const std::string& bytes) {
  // Another process saving at the same moment would write the same ".new" file; the advisory lock keeps
  // one process's half-written file from being moved into place by the other.
  AtomicFile::Write(folder / "settings.json", bytes, {.Subject = "settings", .Lock = true});
}

// The user's damaged file is kept for repair rather than lost to the save. One that cannot be moved aside is
// not replaced either: the save fails, and the next one tries again.
void KeepDamaged(Store& store, const fs::path& folder, Saved& saved) {
  if (!store.Damage) return;
  const fs::path file = folder / "settings.json";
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

// Under the store's lock. What happened is reported by the caller once the lock is released.
Saved SaveLocked(Store& store) {
  Saved saved;
  try {
    const fs::path folder = FolderOf(store);
    KeepDamaged(store, folder, saved);
    WriteFile(folder, Serialize(store.Values));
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

std::optional<std::string> Settings::Set(std::string_view key, std::optional<std::string> value) {
  Store& store = TheStore();
  Saved saved;
  {
    std::lock_guard lock(store.Lock);
    Load(store);
    Put(store, key, value ? Stored(*value) : Stored(nullptr));
    saved = SaveLocked(store);
  }
  Report(store, saved);
  return value;
}

void Settings::SetBool(std::string_view key, bool value) {
  Store& store = TheStore();
  Saved saved;
  {
    std::lock_guard lock(store.Lock);
    Load(store);
    Put(store, key, value);
    saved = SaveLocked(store);
  }
  Report(store, saved);
}

std::string Settings::GetOrCreate(std::string_view key, const std::function<std::string()>& make) {
  Store& store = TheStore();
  Saved saved;
  std::string result;
  {
    std::lock_guard lock(store.Lock);
    Load(store);
    if (const Member* member = Find(store, key))
      if (const auto* text = std::get_if<std::string>(&member->Value)) return *text;
    result = make();
    Put(store, key, result);
    saved = SaveLocked(store);
  }
  Report(store, saved);
  return result;
}

void Settings::Save() {
  Store& store = TheStore();
  Saved saved;
  {
    std::lock_guard lock(store.Lock);
    Load(store);
    saved = SaveLocked(store);
  }
  Report(store, saved);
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
  std::vector<Member> values = Members(snapshot);
  Store& store = TheStore();
  Saved saved;
  {
    std::lock_guard lock(store.Lock);
    Load(store);
    store.Values = std::move(values);
    saved = SaveLocked(store);
  }
  Report(store, saved);
}

}  // namespace Mossquill
