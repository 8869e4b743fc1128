#pragma once

#include <filesystem>
#include <functional>

namespace Mossquill::Core {

namespace Installed {
using Exists = std::function<bool(const std::filesystem::path&)>;

// What starts the program: for a program in a build folder, the launcher in the install root when it
// exists; otherwise the running program itself. `exists` is asked about the launcher only (an empty test
// counts as "not there").
std::filesystem::path LaunchPath(const std::filesystem::path& program, const Exists& exists);
}  // namespace Installed

}  // namespace Mossquill::Core
