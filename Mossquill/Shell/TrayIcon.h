#pragma once

#include <cstdint>
#include <filesystem>

#include "Platform/Windowing/NotifyArea.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Shell/MessageWindow.h"

namespace Mossquill {

// The program's icon in the notification area: light or dark to match the taskbar, with a dot while new
// mail waits. It comes back when the tray host restarts, and is added when a host comes after an add that
// failed (for as long as Show was not followed by Hide); it follows setting changes, and turns the user's
// clicks into Clicked and MenuRequested. UI thread.
class TrayIcon {
 public:
  static constexpr std::uint32_t IconId = 1;
  static constexpr std::uint32_t CallbackMessage = WindowMessage::TrayCallback;
  static constexpr std::uint32_t AddFlags =
      NotifyIconFlag::Message | NotifyIconFlag::Icon | NotifyIconFlag::Tip | NotifyIconFlag::ShowTip;
  static constexpr std::uint32_t UpdateFlags =
      NotifyIconFlag::Icon | NotifyIconFlag::Tip | NotifyIconFlag::ShowTip;
  static constexpr char ThemeKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  static constexpr char ThemeValue[] = "SystemUsesLightTheme";

  explicit TrayIcon(MessageWindow& window);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Show also makes the icon wanted: an add that fails is tried again when a tray host comes. Hide ends that.
  void Show();
  void Hide();
  // Draws the icon again for the current theme and mail.
  void Update();

  bool Shown() const { return shown_; }
  bool NewMail() const { return newMail_; }
  // A different value redraws a shown icon at once.
  void SetNewMail(bool value);

  // Loads the icon for the current theme and mail, replacing (and destroying) the previous one.
  void LoadIcon();
  static bool TaskbarIsLight();
  // The record sent to the notification area with the given flags.
  NotifyIconData Data(std::uint32_t flags) const;
  void OnTray(std::int32_t code, std::int32_t x, std::int32_t y);

  Event<> Clicked;
  Event<std::int32_t, std::int32_t> MenuRequested;

  // "tray-on-light-dot.ico" and so on.
  static std::string IconFileName(bool light, bool newMail);
  // Test seam: the folder that holds "Assets" (empty: the program's own folder).
  static void UseFolder(std::filesystem::path folder);

 private:
  MessageWindow& window_;
  IconHandle icon_{};
  bool iconShared_ = false;  // the system's standard icon, which nobody destroys
  bool shown_ = false;
  bool wanted_ = false;  // Show was called, and Hide not since
  bool newMail_ = false;
  Subscription trayListener_;
  Subscription restartListener_;
  Subscription settingsListener_;
};

}  // namespace Mossquill
