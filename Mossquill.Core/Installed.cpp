#include "Installed.h"

#include "AppFolders.h"

namespace Mossquill::Core::Installed {

std::filesystem::path LaunchPath(const std::filesystem::path& program, const Exists& exists) {
  const auto folder = program.parent_path();
  if (folder.empty()) return program;
  const auto root = folder.parent_path();
  // A root folder ("/") is its own parent and has no name of its own.
  if (root.empty() || root == folder || !AppFolders::BuildOf(folder.filename().string())) return program;
  auto launcher = root / AppFolders::Launcher;
  if (exists && exists(launcher)) return launcher;
  return program;
}

}  // namespace Mossquill::Core::Installed
