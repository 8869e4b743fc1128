#include "Platform/Runtime/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Mossquill {

namespace {

namespace fs = std::filesystem;

fs::path PasswordHome() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  throw std::system_error(ENOENT, std::generic_category(), "no home folder");
}

std::optional<fs::path> Absolute(const std::optional<std::string>& text) {
  if (!text || text->empty() || !fs::path(*text).is_absolute()) return std::nullopt;
  return fs::path(*text);
}

}  // namespace

UserFolders UserFolders::Resolve(const Environment& environment) {
  const auto read = [&environment](const char* name) {
    return environment ? environment(name) : std::nullopt;
  };
  UserFolders folders;
  const auto home = read("HOME");
  folders.Home = home && !home->empty() ? fs::path(*home) : PasswordHome();
  folders.Config = Absolute(read("XDG_CONFIG_HOME")).value_or(folders.Home / ".config");
  folders.Data = Absolute(read("XDG_DATA_HOME")).value_or(folders.Home / ".local" / "share");
  folders.Runtime = Absolute(read("XDG_RUNTIME_DIR"));
  folders.Temp = Absolute(read("TMPDIR")).value_or(fs::path("/tmp"));
  return folders;
}

std::string UserFolders::ToString() const {
  return "UserFolders { Home = " + Home.string() + ", Config = " + Config.string() +
         ", Data = " + Data.string() +
         ", Runtime = " + (Runtime ? Runtime->string() : std::string("(none)")) +
         ", Temp = " + Temp.string() + " }";
}

}  // namespace Mossquill
