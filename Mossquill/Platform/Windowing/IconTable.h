#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Windowing/Handles.h"

class QIcon;

namespace Mossquill {

// Icons loaded by handle. An icon loaded from a file keeps the file's path and the size asked for; the
// program's own icon lives in its resources (programs here carry no icons in their files); the standard
// application icon is shared and never really destroyed.
class IconTable {
 public:
  static constexpr char ProgramIconResource[] = ":/Mossquill/Assets/Mossquill.ico";

  struct Icon {
    std::string Path;  // empty for the standard icon; the resource for the program's own
    int Width = 0;
    int Height = 0;
    bool Standard = false;
    bool Program = false;

    bool operator==(const Icon&) const = default;
    std::string ToString() const;
  };

  // Only icons (ImageType::Icon) loaded from a file (ImageLoad::FromFile): 0 with last error 2 when the
  // file is missing, 13 when it is not an image, 87 for other kinds or flags.
  static IconHandle LoadImage(ModuleHandle instance, const char16_t* name, std::uint32_t type, int width,
                              int height, std::uint32_t flags);
  // The system's standard icons by id (only StandardIcon::Application is known).
  static IconHandle LoadStandard(ModuleHandle instance, std::uintptr_t id);
  // The index-th icon of a file (each file here holds one): the program's own for the running program's file,
  // an icon file; ExtractedIcon::NotIconFile when the file is not a program or icon file, 0 when it holds
  // no such icon (other programs here carry none).
  static IconHandle Extract(ModuleHandle instance, const char16_t* file, std::uint32_t index);
  static bool Destroy(IconHandle icon);

  static std::optional<Icon> Find(IconHandle icon);
  // The image to show for a handle; a null icon for an unknown one.
  static QIcon ToQIcon(IconHandle icon);
  // Seams for tests: icons alive (the standard one not counted); attempts to destroy the shared standard
  // icon, which is never destroyed; a program file without its own icon, as a build without resources.
  static std::size_t Count();
  static std::size_t SharedDestroys();
  static void HideProgramIcon(bool hidden);
};

}  // namespace Mossquill
