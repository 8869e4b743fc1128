#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace Mossquill {

// The user's folders, resolved once by the entry and handed to what keeps files there (the program's data
// folder, the registry and the desktop's entries, the single-instance socket). A plain value; Resolve raises
// std::system_error when there is no home folder at all.
struct UserFolders {
  // A variable of the environment by name, or nothing when it is unset or empty.
  using Environment = std::function<std::optional<std::string>(const char* name)>;

  std::filesystem::path Home;                    // HOME, else the password database's
  std::filesystem::path Config;                  // XDG_CONFIG_HOME, else Home/.config
  std::filesystem::path Data;                    // XDG_DATA_HOME, else Home/.local/share
  std::optional<std::filesystem::path> Runtime;  // XDG_RUNTIME_DIR, else none
  std::filesystem::path Temp;                    // TMPDIR, else /tmp

  // The folders the environment names. A relative XDG or TMPDIR value is invalid and ignored, as the XDG
  // base directory rules say; a HOME that is unset or empty falls back to the password database.
  static UserFolders Resolve(const Environment& environment);

  bool operator==(const UserFolders&) const = default;
  std::string ToString() const;
};

}  // namespace Mossquill
