/*
 * Does the updater's file work. Install unpacks a package into a fresh extraction folder, requires
 * the launcher at its top, writes a completion file holding the build, then renames the extraction
 * into the build folder's place. RemoveOld lists the root's directories and takes AppFolders'
 * removal list plus every name with the removal suffix whose stem is a build. It removes each of
 * these except the current one.
 */
#include "Update/BuildFolders.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

#include "AppFolders.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Errors.h"
#include "Platform/Files/AtomicFile.h"

namespace Mossquill {

namespace {

namespace fs = std::filesystem;
using namespace Core;

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// An ".old" folder goes only when it was a build folder: others are the user's.
bool IsOldBuild(const std::string& name) {
  // The suffix is cut, and what remains must parse as a build; a user's folder with the same
  // suffix stays.
  if (!EndsWith(name, AppFolders::RemoveSuffix)) return false;
  return AppFolders::BuildOf(std::string_view(name).substr(0, name.size() - AppFolders::RemoveSuffix.size()))
      .has_value();
}

void RemoveOne(const fs::path& root, const std::string& name) {
  auto old = root / name;
  // The folder is first renamed with the removal suffix, so a remove_all that stops partway leaves
  // a name that IsOldBuild catches on the next run. A name already ending in it is removed in
  // place.
  if (!EndsWith(name, AppFolders::RemoveSuffix)) {
    const auto renamed = root / (name + std::string(AppFolders::RemoveSuffix));
    fs::rename(old, renamed);
    old = renamed;
  }
  fs::remove_all(old);
  Log::Write("info", "updates: removed " + name);
}

}  // namespace

void BuildFolders::Install(const fs::path& package, const fs::path& extraction, const fs::path& folder,
                           std::int32_t build, const ZipFile::Limits& limits) {
  // symlink_status makes a link at that path count as present and get removed itself, without
  // following it.
  if (fs::exists(fs::symlink_status(extraction))) fs::remove_all(extraction);
  ZipFile::ExtractToDirectory(package, extraction, limits);
  if (!fs::is_regular_file(fs::symlink_status(extraction / AppFolders::Launcher)))
    throw InvalidDataError("the update has no Mossquill.exe");
  // The completion file is written only after the launcher check, so a folder that holds it has
  // passed that check.
  AtomicFile::Write(extraction / AppFolders::CompleteFile, std::to_string(build));
  // The old build folder is removed first because rename cannot replace a non-empty directory.
  if (fs::exists(fs::symlink_status(folder))) fs::remove_all(folder);
  fs::rename(extraction, folder);
}

void BuildFolders::RemoveOld(const fs::path& root, const std::string& current) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) {
    std::error_code ignored;
    // The error-code overload skips an entry whose type cannot be read instead of throwing.
    if (entry.is_directory(ignored)) names.push_back(entry.path().filename().string());
  }
  auto remove = AppFolders::ToRemove(names, current);
  for (const auto& name : names) {
    if (IsOldBuild(name)) remove.push_back(name);
  }
  for (const auto& name : remove) {
    if (name == current) continue;
    try {
      RemoveOne(root, name);
    } catch (const fs::filesystem_error&) {
      // Files in use or denied to this user; what else the file system raises is of the same kind here.
      Reporter::Shared().Warn("old build not removed", std::current_exception(), {{"folder", name}});
    }
  }
}

}  // namespace Mossquill
