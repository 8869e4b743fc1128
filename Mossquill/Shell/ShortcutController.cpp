/*
 * Keeps one system-wide hotkey registered on the message window under HotKeyId and mirrors its
 * state into the shared model. Register always drops the current registration first, so at most
 * one shortcut holds the id. working_ and current_ track what is in force, while the model keeps
 * the chosen shortcut and, through SetShortcutTaken, why the last registration failed. Change
 * checks a candidate, tries it, and on refusal registers the old one again. Key names and AltGr
 * characters come from the calling thread's keyboard layout.
 */
#include "Shell/ShortcutController.h"

#include <QChar>
#include <array>

#include "Base/AppModel.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Base/Settings.h"
#include "Keys.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/Win32.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Text.h"

namespace Mossquill {

namespace {

// True for the C0 controls, DEL and the C1 controls from U+0080 to U+009F.
bool IsControl(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

ShortcutController::ShortcutController(MessageWindow& window, AppModel& model)
    : window_(window), model_(model) {
  // Ids other than HotKeyId that reach the window are ignored.
  hotKeyListener_ = window_.HotKey.Add([this](std::int32_t id) {
    if (id == HotKeyId) Pressed.Raise();
  });
  // The model names keys through the static KeyName, which needs no instance.
  model_.SetKeyName(&ShortcutController::KeyName);
}

ShortcutController::~ShortcutController() = default;

std::string ShortcutController::Shown(const Core::Shortcut& shortcut, bool layoutName) {
  return Core::Shortcut::Label(shortcut, layoutName ? KeyName(shortcut.Key) : std::nullopt);
}

void ShortcutController::Start() {
  // A missing or unreadable stored value falls back to the standard shortcut. The model gets it
  // even when registration then fails, so Resume tries it again later.
  auto shortcut = Core::Shortcut::FromStorage(Settings::Get(SettingKey)).value_or(Core::Shortcut::Standard);
  model_.SetShortcut(shortcut);
  if (!Register(shortcut)) {
    Reporter::Shared().Warn(
        "shortcut taken", nullptr,
        {{"shortcut", Shown(shortcut, false)}, {"standard", shortcut == Core::Shortcut::Standard}});
  }
}

bool ShortcutController::Register(const Core::Shortcut& shortcut) {
  Unregister();
  // NoRepeat keeps a held combination from raising the hotkey again and again.
  auto modifiers = static_cast<std::uint32_t>(shortcut.Modifiers) | HotKeyModifier::NoRepeat;
  bool taken =
      Win32::RegisterHotKey(window_.Handle(), HotKeyId, modifiers, static_cast<std::uint32_t>(shortcut.Key));
  // Read straight after the call, before anything else can overwrite the thread's last error.
  auto error = Native::GetLastError();
  if (taken) {
    working_ = true;
    current_ = shortcut;
    model_.SetShortcutTaken(std::nullopt);
    return true;
  }
  auto name = Shown(shortcut, true);
  // A combination another program holds gets its own sentence; any other error code is shown by
  // number.
  auto reason = error == ErrorCode::HotKeyAlreadyRegistered
                    ? "Another app is using " + name + "."
                    : "Windows didn't take " + name + " (error " + std::to_string(error) + ").";
  model_.SetShortcutTaken(reason);
  Log::Warn("shortcut " + name + " not registered: " + std::to_string(error));
  return false;
}

void ShortcutController::Unregister() {
  // Does nothing when nothing is registered, so Register can call it every time.
  if (!working_) return;
  Win32::UnregisterHotKey(window_.Handle(), HotKeyId);
  working_ = false;
  current_ = Core::Shortcut{};
}

void ShortcutController::Pause() {
  Unregister();
}

void ShortcutController::Resume() {
  // Registers the model's shortcut again after Pause, and does nothing when one is already in
  // force.
  if (!working_) Register(model_.Shortcut());
}

std::optional<std::string> ShortcutController::Change(const Core::Shortcut& shortcut) {
  auto old = model_.Shortcut();
  // Checks run in order: the shortcut's own rules (using the layout's AltGr characters), then
  // known clashes, and only then the system. A refused Register leaves its reason in the model for
  // the next line to read.
  auto reason = Core::Shortcut::Problem(shortcut, &ShortcutController::AltGrCharacter);
  if (!reason) reason = Core::Shortcut::KnownClash(shortcut);
  if (!reason && !Register(shortcut)) reason = model_.ShortcutTaken();
  if (!reason) {
    model_.SetShortcut(shortcut);
    Settings::Set(SettingKey, Core::Shortcut::ToStorage(shortcut));
    Reporter::Shared().Step("shortcut changed", {{"from", Shown(old, false)},
                                                 {"to", Shown(shortcut, false)},
                                                 {"standard", shortcut == Core::Shortcut::Standard}});
    return std::nullopt;
  }
  // The old shortcut comes back first; the answer only promises it when it really did.
  std::string answer = *reason + " ";
  // A refused Register has already dropped the old registration, so it is made again here. After a
  // refused check, the old one is simply replaced by itself.
  if (Register(old)) {
    answer += Shown(old, true) + " still works.";
  } else {
    // The old one failed too, so the answer carries the reason Register just stored for it.
    answer += model_.ShortcutTaken().value_or("");
  }
  Reporter::Shared().Step("shortcut refused", {{"shortcut", Shown(shortcut, true)}, {"why", *reason}});
  return answer;
}

std::optional<std::string> ShortcutController::KeyName(std::int32_t key) {
  if (auto name = Core::Keys::Name(key)) return name;
  auto layout = Win32::GetKeyboardLayout(0);
  auto character =
      Win32::MapVirtualKeyExW(static_cast<std::uint32_t>(key), KeyMapping::VirtualKeyToCharacter, layout) &
      0x7FFF;
  // 0 means the key types no character on this layout.
  if (character == 0) return std::nullopt;
  auto c = static_cast<char16_t>(character);
  // ASCII letters are uppercased directly, e.g. q gives Q. Other ASCII stays as it is, and
  // characters above 127 go through QChar's case mapping.
  if (c >= u'a' && c <= u'z') {
    c = static_cast<char16_t>(c - u'a' + u'A');
  } else if (c > 127) {
    c = QChar(c).toUpper().unicode();
  }
  return Core::Utf16::FromUtf16(std::u16string(1, c));
}

std::optional<std::string> ShortcutController::AltGrCharacter(std::int32_t key) {
  auto layout = Win32::GetKeyboardLayout(0);
  // Every key not set below counts as up.
  std::array<std::uint8_t, 256> state{};
  // Ctrl+Alt, as AltGr presses them.
  for (auto pressed : {VirtualKey::Control, VirtualKey::Alt, VirtualKey::LeftControl, VirtualKey::RightAlt}) {
    state[pressed] = KeyState::Down;
  }
  auto scanCode =
      Win32::MapVirtualKeyExW(static_cast<std::uint32_t>(key), KeyMapping::VirtualKeyToScanCode, layout);
  std::array<char16_t, 8> buffer{};
  // The state is passed explicitly, so the keys actually held don't matter. At most 8 UTF-16 units
  // are read.
  auto count = Win32::ToUnicodeEx(static_cast<std::uint32_t>(key), scanCode, state.data(), buffer.data(),
                                  static_cast<int>(buffer.size()), KeyMapping::KeepKeyboardState, layout);
  // 0 means no character and a negative count means a dead key; both give nothing.
  if (count <= 0) return std::nullopt;
  std::u16string text(buffer.data(), static_cast<std::size_t>(count));
  bool allControl = true;
  // Text made only of control characters counts as no character.
  for (auto c : text) allControl = allControl && IsControl(c);
  if (allControl) return std::nullopt;
  return Core::Utf16::FromUtf16(text);
}

}  // namespace Mossquill
