#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "Platform/Files/ZipFile.h"

namespace Mossquill {

// The file work of the updater in the install layout: unpacking a package into its build folder and
// removing superseded builds. Worker threads; touches only files and reports nothing itself but the
// removals' own outcomes.
class BuildFolders {
 public:
  // Unpacks the package into the extraction folder (made afresh), checks that the program is at its top,
  // marks it complete with the build and moves it to the build folder's place, replacing an older one.
  // A bad package raises Core::InvalidDataError; file failures raise std::filesystem::filesystem_error.
  static void Install(const std::filesystem::path& package, const std::filesystem::path& extraction,
                      const std::filesystem::path& folder, std::int32_t build, const ZipFile::Limits& limits);

  // Removes the build folders older than the current one and every ".old" folder of a build; a folder that
  // cannot go is reported ("old build not removed") and the next one taken. The current folder always stays.
  static void RemoveOld(const std::filesystem::path& root, const std::string& current);
};

}  // namespace Mossquill
