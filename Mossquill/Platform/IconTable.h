#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Handles.h"

namespace Mossquill {

// Icons loaded by handle. An icon loaded from a file keeps the file's path and the size asked for; the
// standard application icon is shared and never really destroyed.
class IconTable {
 public:
  static constexpr std::uint32_t IconType = 1;
  static constexpr std::uint32_t LoadFromFile = 0x10;
  static constexpr std::uintptr_t ApplicationIcon = 32512;

  struct Icon {
    std::string Path;  // empty for the standard icon
    int Width = 0;
    int Height = 0;
    bool Standard = false;

    bool operator==(const Icon&) const = default;
    std::string ToString() const;
  };

  // Only icon files loaded from a file: 0 with last error 2 when the file is missing, 13 when it is not an
  // image, 87 for other kinds or flags.
  static IconHandle LoadImage(ModuleHandle instance, const char16_t* name, std::uint32_t type, int width,
                              int height, std::uint32_t flags);
  // The system's standard icons by id (only the application icon is known).
  static IconHandle LoadStandard(ModuleHandle instance, std::uintptr_t id);
  // The index-th icon embedded in a file: 1 when the file is not a program or icon file, 0 when it holds
  // no icon (programs here carry none).
  static IconHandle Extract(ModuleHandle instance, const char16_t* file, std::uint32_t index);
  static bool Destroy(IconHandle icon);

  static std::optional<Icon> Find(IconHandle icon);
  static std::size_t Count();  // seam: icons alive, the standard one not counted
};

}  // namespace Mossquill
