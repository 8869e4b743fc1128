#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Mossquill::Core {

// Names in the install layout: a launcher "Mossquill.exe" in the install root beside one "app-<build>" folder
// per installed build.
namespace AppFolders {
inline constexpr std::string_view Prefix = "app-";
inline constexpr std::string_view Launcher = "Mossquill.exe";  // in the root and in every build folder
inline constexpr std::string_view CompleteFile = ".complete";  // in a build folder; holds the build number
inline constexpr std::string_view DownloadSuffix = ".download.zip";  // build folder name + this: the package
inline constexpr std::string_view ExtractSuffix = ".tmp";            // build folder name + this: extraction
inline constexpr std::string_view RemoveSuffix = ".old";             // a folder on its way out

// "app-" and the build in decimal.
std::string Name(std::int32_t build);
// The build of a build folder name ("app-007" gives 7); nothing for any other name.
std::optional<std::int32_t> BuildOf(std::string_view name);
// The build folders older than the current one, in the given order; every build folder when the current
// folder is no build folder.
std::vector<std::string> ToRemove(const std::vector<std::string>& names, std::string_view current);
}  // namespace AppFolders

}  // namespace Mossquill::Core
