#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Shell/MessageWindow.h"
#include "Shortcut.h"

namespace Mossquill {

class AppModel;

// The one system-wide hotkey that shows and hides the panel: registers the stored shortcut at start, tries
// new ones from the Settings view (restoring the old one when a new one is refused), steps aside while the
// recorder listens, and names keys the way the keyboard layout labels them. UI thread.
class ShortcutController {
 public:
  static constexpr int HotKeyId = 1;
  static constexpr char SettingKey[] = "shortcut";

  // Raises Pressed for the hotkey's own id; gives the model this class's key names.
  ShortcutController(MessageWindow& window, AppModel& model);
  ~ShortcutController();
  ShortcutController(const ShortcutController&) = delete;
  ShortcutController& operator=(const ShortcutController&) = delete;

  // Registers the stored shortcut, or Win+Ctrl+I when none is stored or it is unreadable.
  void Start();
  // Nothing when the new shortcut is in force; else why not, and whether the old one still works.
  std::optional<std::string> Change(const Core::Shortcut& shortcut);
  void Pause();
  void Resume();
  bool Register(const Core::Shortcut& shortcut);
  void Unregister();

  bool Working() const { return working_; }
  const Core::Shortcut& Current() const { return current_; }
  Event<> Pressed;

  // The key's name as the current keyboard layout labels it, or nothing.
  static std::optional<std::string> KeyName(std::int32_t key);
  // What Ctrl+Alt+key types on the current keyboard layout, or nothing.
  static std::optional<std::string> AltGrCharacter(std::int32_t key);

 private:
  // The shortcut's parts joined with "+", the key named by the layout or in English.
  static std::string Shown(const Core::Shortcut& shortcut, bool layoutName);

  MessageWindow& window_;
  AppModel& model_;
  Subscription hotKeyListener_;
  bool working_ = false;
  Core::Shortcut current_{};
};

}  // namespace Mossquill
