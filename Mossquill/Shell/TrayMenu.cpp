/*
 * Builds the tray's popup menu afresh on each Open from the model's shortcut text, notification
 * permission and online state. It tracks the menu at the given point and hands the chosen item to
 * the model's actions. Each item carries its Item value as command id, and the command returned by
 * the tracking call is cast back to Item. MenuGuard ties the menu's life to the Open call.
 */
#include "Shell/TrayMenu.h"

#include "Base/AppModel.h"
#include "Base/Reporter.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/Win32.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Text.h"

namespace Mossquill {

namespace {

// ReturnCommand makes the tracking call return the chosen id, 0 when dismissed, instead of posting
// a command message.
constexpr std::uint32_t TrackFlags =
    TrackMenuFlag::ReturnCommand | TrackMenuFlag::BottomAlign | TrackMenuFlag::RightButton;

// Destroys the menu however the command ends.
class MenuGuard {
 public:
  explicit MenuGuard(MenuHandle menu) : menu_(menu) {}
  // Runs on every exit from Open, including an action that throws.
  ~MenuGuard() { Win32::DestroyMenu(menu_); }
  MenuGuard(const MenuGuard&) = delete;
  MenuGuard& operator=(const MenuGuard&) = delete;

 private:
  MenuHandle menu_;
};

void Append(MenuHandle menu, std::uint32_t flags, TrayMenu::Item item, const std::string& text) {
  auto wide = Core::Utf16::ToUtf16(text);
  // The Item's number becomes the command id that TrackPopupMenuEx later returns.
  Win32::AppendMenuW(menu, flags, static_cast<std::uintptr_t>(item), wide.c_str());
}

}  // namespace

std::string ToString(TrayMenu::Item item) {
  switch (item) {
    case TrayMenu::Item::Open:
      return "Open";
    case TrayMenu::Item::NewMessage:
      return "NewMessage";
    case TrayMenu::Item::TurnOnNotifications:
      return "TurnOnNotifications";
    case TrayMenu::Item::Settings:
      return "Settings";
    case TrayMenu::Item::About:
      return "About";
    case TrayMenu::Item::Quit:
      return "Quit";
  }
  // Reached only for a value outside the enumeration, e.g. 9 gives "9".
  return std::to_string(static_cast<std::uint32_t>(item));
}

void TrayMenu::Open(MessageWindow& window, std::int32_t x, std::int32_t y, AppModel& model) {
  auto menu = Win32::CreatePopupMenu();
  // Nothing is shown when the menu can't be made.
  if (menu == MenuHandle{}) return;
  MenuGuard guard(menu);

  // Default shows the item in bold, and the tab puts the shortcut text in the menu's right-hand
  // column.
  Append(menu, MenuFlag::Default, Item::Open, "Open Mossquill\t" + model.ShortcutText());
  Append(menu, MenuFlag::Plain, Item::NewMessage, "New message");
  // Records whether a separator already opens the middle group, so the offline line never gets a
  // second one.
  bool separated = false;
  if (model.NotificationPermission() != NotificationPermission::Allowed) {
    Win32::AppendMenuW(menu, MenuFlag::Separator, 0, nullptr);
    separated = true;
    Append(menu, MenuFlag::Plain, Item::TurnOnNotifications, "Turn on notifications\u2026");
  }
  if (!model.Online()) {
    if (!separated) Win32::AppendMenuW(menu, MenuFlag::Separator, 0, nullptr);
    // Grayed and with id 0, the line is only information and is never returned as a command.
    Win32::AppendMenuW(menu, MenuFlag::Grayed, 0, u"You're offline");
  }
  Win32::AppendMenuW(menu, MenuFlag::Separator, 0, nullptr);
  Append(menu, MenuFlag::Plain, Item::Settings, "Settings");
  Append(menu, MenuFlag::Plain, Item::About, "About Mossquill");
  Win32::AppendMenuW(menu, MenuFlag::Separator, 0, nullptr);
  Append(menu, MenuFlag::Plain, Item::Quit, "Quit Mossquill");

  // The window must be in front before tracking, and a null message must follow it, for the menu
  // to close when the user clicks elsewhere.
  Native::SetForegroundWindow(window.Handle());
  auto chosen = Win32::TrackPopupMenuEx(menu, TrackFlags, x, y, window.Handle());
  Win32::PostMessageW(window.Handle(), WindowMessage::Null, 0, 0);
  // 0 means the menu was dismissed without a choice.
  if (chosen == 0) return;
  auto item = static_cast<Item>(chosen);
  Reporter::Shared().Step("tray menu", {{"item", ToString(item)}});
  auto& actions = model.Actions();
  // A value no case matches does nothing beyond the report.
  switch (item) {
    case Item::Open:
      actions.ShowPanel();
      break;
    case Item::NewMessage:
      actions.NewMessage();
      break;
    case Item::TurnOnNotifications:
      actions.TurnOnNotifications();
      break;
    case Item::Settings:
      actions.ShowSettings();
      break;
    case Item::About:
      actions.ShowAbout();
      break;
    case Item::Quit:
      actions.Quit();
      break;
  }
}

}  // namespace Mossquill
