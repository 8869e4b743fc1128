#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Mossquill {

// The program's entry in the desktop's application menu: "mossquill.desktop" among the user's applications
// ($XDG_DATA_HOME/applications), starting the program without arguments, and its icon copied among the
// user's icons, where an update that removes the old build's folder leaves it. Any thread; file errors raise
// std::filesystem::filesystem_error.
class AppMenu {
 public:
  struct Entry {
    std::string Name;
    std::string Program;                        // an absolute path
    std::optional<std::filesystem::path> Icon;  // a PNG file; absent or missing: the entry has no icon

    bool operator==(const Entry&) const = default;
    std::string ToString() const;
  };

  // Brings the menu's entry and its icon to what is given; true when anything was written.
  static bool Place(const Entry& entry);
  // Removes the entry and its icon when the entry starts this program; whether it did.
  static bool RemoveFor(std::string_view program);

  static std::filesystem::path EntryFile();
  static std::filesystem::path IconFile();
};

}  // namespace Mossquill
