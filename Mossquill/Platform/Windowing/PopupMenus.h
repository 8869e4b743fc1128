#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Windowing/Handles.h"

namespace Mossquill {

// Popup menus, shown as a QMenu and run modally until the user chooses or dismisses. A chooser (a seam for
// tests) answers in place of the user; without a display to show it on, nobody can choose and the menu is
// dismissed. Items (MenuFlag): plain, default (shown bold), separators and grayed ones.
class PopupMenus {
 public:
  struct Item {
    std::uint32_t Flags = 0;
    std::uintptr_t Id = 0;
    std::u16string Text;

    bool operator==(const Item&) const = default;
    std::string ToString() const;
  };

  struct Shown {
    std::vector<Item> Items;
    std::uint32_t Flags = 0;
    int X = 0;
    int Y = 0;
    WindowHandle Owner{};

    bool operator==(const Shown&) const = default;
    std::string ToString() const;
  };

  // The id the user chose, or 0 for a dismissed menu.
  using Chooser = std::function<std::uintptr_t(const Shown& menu)>;

  static MenuHandle Create();
  static bool Append(MenuHandle menu, std::uint32_t flags, std::uintptr_t id, const char16_t* text);
  // With TrackMenuFlag::ReturnCommand the chosen id (0 when dismissed); otherwise the choice is posted to
  // the owner as the command message and the result is whether an item was chosen. Separators, grayed
  // items and ids not in the menu cannot be chosen.
  static int Track(MenuHandle menu, std::uint32_t flags, int x, int y, WindowHandle owner);
  static bool Destroy(MenuHandle menu);

  // Seams for tests.
  static void SetChooser(Chooser chooser);
  static std::optional<Shown> LastShown();
  static std::size_t Open();  // menus made and not destroyed
};

}  // namespace Mossquill
