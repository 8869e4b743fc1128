/*
 * Keeps popup menus in one process-wide table under a single mutex, keyed by handles handed out
 * from 0x3000 in steps of four. Create makes an empty item list, Append adds to it and Destroy
 * drops it; each reports an unknown handle through the last error. Track copies the list under the
 * lock and records it as the last shown menu. It then lets go of the lock and asks the test
 * chooser or, given a real display on the UI thread, a modal QMenu. The answer is checked against
 * the copied items, then returned or posted to the owner as a command message.
 */
#include "Platform/Windowing/PopupMenus.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMenu>
#include <QThread>
#include <map>
#include <mutex>

#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Text.h"

namespace Mossquill {

namespace {

struct Menus {
  std::mutex Lock;
  std::map<std::uintptr_t, std::vector<PopupMenus::Item>> Table;
  // Next only grows, so handles run 0x3000, 0x3004, 0x3008 and a destroyed one is never handed out
  // again.
  std::uintptr_t Next = 0x3000;
  PopupMenus::Chooser Chooser;
  std::optional<PopupMenus::Shown> Last;
};

Menus& State() {
  static Menus menus;
  return menus;
}

// A user who can see the menu: a real display, on the UI thread.
bool CanShow() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || app->thread() != QThread::currentThread()) return false;
  auto platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Separators get no action, so they never map to an id; a dismissed menu makes exec return null,
// which is not in the map and gives 0.
std::uintptr_t ShowAndWait(const PopupMenus::Shown& shown) {
  QMenu menu;
  std::map<QAction*, std::uintptr_t> ids;
  for (const auto& item : shown.Items) {
    if (item.Flags & MenuFlag::Separator) {
      menu.addSeparator();
      continue;
    }
    // A tab puts the rest in the shortcut column, as it does here.
    auto* action = menu.addAction(QString::fromStdU16String(item.Text));
    action->setEnabled(!(item.Flags & MenuFlag::Grayed));
    if (item.Flags & MenuFlag::Default) {
      // The style draws the default item bold, but QMenu measures a label in its action's font: without a
      // bold one the label is measured narrower than drawn and runs into the shortcut column.
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      menu.setDefaultAction(action);
    }
    ids[action] = item.Id;
  }
  QPoint at(shown.X, shown.Y);
  // The menu's bottom edge goes to y: with y = 500 and a height of 120 it opens at 380.
  if (shown.Flags & TrackMenuFlag::BottomAlign) at.ry() -= menu.sizeHint().height();
  auto* chosen = menu.exec(at);
  auto it = ids.find(chosen);
  return it == ids.end() ? 0 : it->second;
}

}  // namespace

std::string PopupMenus::Item::ToString() const {
  return "Item { Flags = " + std::to_string(Flags) + ", Id = " + std::to_string(Id) +
         ", Text = " + Core::Utf16::FromUtf16(Text) + " }";
}

std::string PopupMenus::Shown::ToString() const {
  std::string items;
  for (const auto& item : Items) items += (items.empty() ? "" : ", ") + item.ToString();
  return "Shown { Items = [" + items + "], Flags = " + std::to_string(Flags) + ", X = " + std::to_string(X) +
         ", Y = " + std::to_string(Y) + ", Owner = " + std::to_string(static_cast<std::uintptr_t>(Owner)) +
         " }";
}

MenuHandle PopupMenus::Create() {
  auto& menus = State();
  std::lock_guard lock(menus.Lock);
  auto handle = menus.Next;
  menus.Next += 4;
  menus.Table[handle] = {};
  return MenuHandle{handle};
}

bool PopupMenus::Append(MenuHandle menu, std::uint32_t flags, std::uintptr_t id, const char16_t* text) {
  auto& menus = State();
  std::lock_guard lock(menus.Lock);
  auto it = menus.Table.find(static_cast<std::uintptr_t>(menu));
  if (it == menus.Table.end()) {
    Native::SetLastError(ErrorCode::InvalidMenuHandle);
    return false;
  }
  // A separator keeps no text, and a null text gives an empty label.
  it->second.push_back(
      Item{flags, id, (text && !(flags & MenuFlag::Separator)) ? std::u16string(text) : std::u16string()});
  return true;
}

int PopupMenus::Track(MenuHandle menu, std::uint32_t flags, int x, int y, WindowHandle owner) {
  Shown shown;
  Chooser chooser;
  {
    auto& menus = State();
    std::lock_guard lock(menus.Lock);
    auto it = menus.Table.find(static_cast<std::uintptr_t>(menu));
    if (it == menus.Table.end()) {
      Native::SetLastError(ErrorCode::InvalidMenuHandle);
      return 0;
    }
    if (!WindowTable::IsWindow(owner)) {
      Native::SetLastError(ErrorCode::InvalidWindowHandle);
      return 0;
    }
    // The copy is shown, so Append or Destroy during the modal run does not change what is checked
    // below.
    shown = Shown{it->second, flags, x, y, owner};
    menus.Last = shown;
    chooser = menus.Chooser;
  }
  // A chooser wins over a display; with neither, the menu counts as dismissed.
  std::uintptr_t chosen = chooser ? chooser(shown) : CanShow() ? ShowAndWait(shown) : 0;
  bool valid = false;
  // Any enabled, non-separator item with the chosen id makes it valid, so duplicate ids are
  // accepted.
  for (const auto& item : shown.Items) {
    if (chosen != 0 && item.Id == chosen && !(item.Flags & (MenuFlag::Separator | MenuFlag::Grayed)))
      valid = true;
  }
  if (!valid) chosen = 0;
  if (flags & TrackMenuFlag::ReturnCommand) return static_cast<int>(chosen);
  // Only the low 16 bits are posted: id 0x12345 arrives as 0x2345, while ReturnCommand returns the
  // whole id as an int.
  if (chosen != 0) WindowTable::Post(owner, WindowMessage::Command, static_cast<WParam>(chosen & 0xFFFF), 0);
  return chosen != 0 ? 1 : 0;
}

bool PopupMenus::Destroy(MenuHandle menu) {
  auto& menus = State();
  std::lock_guard lock(menus.Lock);
  // An unknown or already destroyed handle erases nothing and fails.
  if (menus.Table.erase(static_cast<std::uintptr_t>(menu)) == 0) {
    Native::SetLastError(ErrorCode::InvalidMenuHandle);
    return false;
  }
  return true;
}

void PopupMenus::SetChooser(Chooser chooser) {
  auto& menus = State();
  std::lock_guard lock(menus.Lock);
  menus.Chooser = std::move(chooser);
}

std::optional<PopupMenus::Shown> PopupMenus::LastShown() {
  auto& menus = State();
  std::lock_guard lock(menus.Lock);
  return menus.Last;
}

std::size_t PopupMenus::Open() {
  auto& menus = State();
  std::lock_guard lock(menus.Lock);
  return menus.Table.size();
}

}  // namespace Mossquill
