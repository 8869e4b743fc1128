/*
 * Holds process-wide configuration in lazily built statics, one per function, each behind its own
 * mutex where a value can change. Values computes the base address, version and platform facts
 * once, and only Base can be replaced later, by UseBase. The data folder path is set by UseFolders
 * and created on the first call to Folder. The install id is read or created through the settings
 * and then cached. Test seams override the launch path and packaging before the real values are
 * used.
 */
#include "Base/Config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QUuid>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "Base/Settings.h"
#include "BuildConfig.h"
#include "Installed.h"
#include "Platform/Windowing/Native.h"

namespace Mossquill {

namespace {

namespace fs = std::filesystem;

// Creates the parents normally and the leaf with mode 0700. EEXIST is tolerated, and the directory
// check then rejects an existing file with that name.
void CreateFolder(const fs::path& folder) {
  fs::create_directories(folder.parent_path());
  // Private to the user: settings, logs and the web view's profile live here.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw fs::filesystem_error("data folder not created", folder,
                               std::error_code(errno, std::generic_category()));
  if (!fs::is_directory(folder))
    throw fs::filesystem_error("data folder not created", folder,
                               std::make_error_code(std::errc::not_a_directory));
}

// An empty text when the link cannot be read, for example when /proc is not mounted.
std::string RunningProgram() {
  std::error_code error;
  const fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// Built on the first Get, from any thread. Only Base is written later, so only Base has a lock.
struct Values {
  std::mutex BaseLock;
  Core::Uri Base;
  std::string WindowsVersion;
  bool Packaged = false;
  std::string Version;
  std::string Build;

  Values() {
    Base = *Core::Uri::TryParse(Core::BuildConfig::DefaultBase);
    WindowsVersion = Native::WindowsVersion();
    Packaged = Native::IsPackaged();
    auto parts = Config::ParseVersion(Core::BuildConfig::ProductVersion);
    Version = std::move(parts.Version);
    Build = std::move(parts.Build);
  }
};

// The data folder under the user's folders the entry handed over, made on first use.
struct DataFolder {
  std::mutex Lock;
  std::optional<fs::path> Folder;
  bool Made = false;
};

DataFolder& Data() {
  static DataFolder data;
  return data;
}

Values& Get() {
  static Values values;
  return values;
}

struct InstallCache {
  std::mutex Lock;
  std::optional<std::string> Id;
};

InstallCache& Installs() {
  static InstallCache cache;
  return cache;
}

std::string NewInstallId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

}  // namespace

std::string Config::VersionParts::ToString() const {
  return "VersionParts { Version = " + Version + ", Build = " + Build + " }";
}

Core::Uri Config::Base() {
  Values& values = Get();
  std::lock_guard lock(values.BaseLock);
  return values.Base;
}

const std::string& Config::WindowsVersion() {
  return Get().WindowsVersion;
}
// Throws when no folders were given. If creation fails, Made stays false, so the next call tries
// again.
const fs::path& Config::Folder() {
  DataFolder& data = Data();
  std::lock_guard lock(data.Lock);
  if (!data.Folder)
    throw std::system_error(ENOENT, std::generic_category(), "the user's folders were not given");
  if (!data.Made) {
    CreateFolder(*data.Folder);
    data.Made = true;
  }
  return *data.Folder;
}

// An empty Data clears the folder, so Folder throws; otherwise "/data" becomes "/data/Mossquill".
// Clearing Made makes the next Folder call create the new folder.
void Config::UseFolders(const UserFolders& folders) {
  DataFolder& data = Data();
  std::lock_guard lock(data.Lock);
  if (folders.Data.empty()) {
    data.Folder.reset();
  } else {
    data.Folder = folders.Data / "Mossquill";
  }
  data.Made = false;
}

namespace {

std::mutex launchFactsLock;
Config::LaunchFacts launchFacts;

}  // namespace

// A packaging value set by the test seam wins over the one computed at first use.
bool Config::Packaged() {
  {
    std::lock_guard guard(launchFactsLock);
    if (launchFacts.Packaged) return *launchFacts.Packaged;
  }
  return Get().Packaged;
}
const std::string& Config::Version() {
  return Get().Version;
}
const std::string& Config::Build() {
  return Get().Build;
}

// Keeps everything up to the end of the authority and appends "/inbox". For "https", the authority
// starts at 5+3=8, just past "://". With no "/", "?" or "#" after it, the whole text is kept. If
// the result fails to parse, Base is returned.
Core::Uri Config::Start() {
  const Core::Uri base = Base();
  // An absolute path replaces the base's path, query and fragment; the authority stays.
  const std::string text = base.ToString();
  const std::size_t authorityStart = base.Scheme.size() + (base.HasAuthority() ? 3 : 1);
  const std::size_t authorityEnd = text.find_first_of("/?#", authorityStart);
  auto start = Core::Uri::TryParse(text.substr(0, authorityEnd) + "/inbox");
  return start ? *start : base;
}

void Config::UseLaunchFactsForTests(LaunchFacts facts) {
  std::lock_guard guard(launchFactsLock);
  launchFacts = std::move(facts);
}

// Test facts are checked before the cached static, so they win even after the real path has been
// computed.
std::string Config::LaunchPath() {
  {
    std::lock_guard guard(launchFactsLock);
    if (launchFacts.LaunchPath) return *launchFacts.LaunchPath;
  }
  static const std::string path = LaunchPathOf(
      RunningProgram(), [](const std::string& file) { return ::access(file.c_str(), F_OK) == 0; });
  return path;
}

bool Config::IsInstalled() {
  return !Packaged() && LaunchPath() != RunningProgram();
}

// Checks the cache, then reads or creates the id through the settings, then stores it only if it
// is still unset. If two threads race, the first id stored is the one every caller gets.
std::string Config::Install() {
  InstallCache& cache = Installs();
  {
    std::lock_guard lock(cache.Lock);
    if (cache.Id) return *cache.Id;
  }
  // Read-or-create under the settings lock, so two first readers agree on one id. The cache lock is not held
  // meanwhile: a failed save reports through code that may read the install id again.
  std::string id = Settings::GetOrCreate("install", NewInstallId);
  std::lock_guard lock(cache.Lock);
  if (!cache.Id) cache.Id = std::move(id);
  return *cache.Id;
}

void Config::ForgetInstall() {
  InstallCache& cache = Installs();
  std::lock_guard lock(cache.Lock);
  cache.Id.reset();
}

// Missing, unparsable or unacceptable text leaves Base as it was.
void Config::UseBase(std::optional<std::string_view> text) {
  if (!text) return;
  auto uri = Core::Uri::TryParse(*text);
  if (!uri || !IsAcceptableBase(*uri)) return;
  Values& values = Get();
  std::lock_guard lock(values.BaseLock);
  values.Base = std::move(*uri);
}

bool Config::IsAcceptableBase(const Core::Uri& uri) {
  if (uri.Scheme == "https") return true;
  return uri.Scheme == "http" && (uri.Host == "localhost" || uri.Host == "127.0.0.1");
}

// "1.0 (28)+abc" is cut at "+", then split at " (" with the trailing ")" removed, giving {"1.0",
// "28"}. "1.0" has no " (" and gives {"1.0", "0"}, as does text that starts with " (".
Config::VersionParts Config::ParseVersion(std::optional<std::string_view> productVersion) {
  std::string_view text = productVersion && !productVersion->empty() ? *productVersion : "1.0 (0)";
  text = text.substr(0, text.find('+'));
  const std::size_t open = text.find(" (");
  if (open == std::string_view::npos || open == 0) return {std::string(text), "0"};
  std::string_view build = text.substr(open + 2);
  while (!build.empty() && build.back() == ')') build.remove_suffix(1);
  return {std::string(text.substr(0, open)), std::string(build)};
}

// Turns the string check into the path check that Installed expects, and returns the result as
// text.
std::string Config::LaunchPathOf(const std::string& program,
                                 const std::function<bool(const std::string&)>& exists) {
  return Core::Installed::LaunchPath(program,
                                     [&exists](const fs::path& file) { return exists(file.string()); })
      .string();
}

}  // namespace Mossquill
