#include "Platform/Input/SyntheticInput.h"

#include <mutex>
#include <set>

#include "Platform/Windowing/HotKeyTable.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Platform/X11/X11Display.h"
#include "Platform/X11/X11Input.h"

namespace Mossquill {

namespace {

struct Input {
  std::mutex Lock;
  std::vector<KeyInput> Sent;
  std::set<std::uint16_t> Down;
  std::optional<std::uint32_t> Allowance;
};

Input& State() {
  static Input input;
  return input;
}

// The hotkey modifier bit of a modifier key, or 0 for other keys.
std::uint32_t ModifierOf(std::uint16_t vk) {
  switch (vk) {
    case VirtualKey::Alt:
    case VirtualKey::LeftAlt:
    case VirtualKey::RightAlt:
      return HotKeyModifier::Alt;
    case VirtualKey::Control:
    case VirtualKey::LeftControl:
    case VirtualKey::RightControl:
      return HotKeyModifier::Control;
    case VirtualKey::Shift:
    case VirtualKey::LeftShift:
    case VirtualKey::RightShift:
      return HotKeyModifier::Shift;
    case VirtualKey::LeftWin:
    case VirtualKey::RightWin:
      return HotKeyModifier::Win;
    default:
      return 0;
  }
}

}  // namespace

std::string KeyInput::ToString() const {
  return "KeyInput { Type = " + std::to_string(Type) + ", VirtualKey = " + std::to_string(VirtualKey) +
         ", ScanCode = " + std::to_string(ScanCode) + ", Flags = " + std::to_string(Flags) + " }";
}

std::uint32_t SyntheticInput::Send(std::uint32_t count, const KeyInput* inputs, int size) {
  if (size != static_cast<int>(sizeof(KeyInput)) || (count > 0 && !inputs)) {
    Native::SetLastError(ErrorCode::InvalidParameter);
    return 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (inputs[i].Type != InputType::Keyboard) {
      Native::SetLastError(ErrorCode::InvalidParameter);
      return 0;
    }
  }
  struct Press {
    std::uint32_t Modifiers;
    std::uint32_t Key;
    bool Repeat;
  };
  std::vector<Press> presses;
  const bool display = X11Display::Active();
  std::uint32_t inserted = 0;
  {
    auto& input = State();
    std::lock_guard lock(input.Lock);
    for (; inserted < count; ++inserted) {
      if (input.Allowance) {
        if (*input.Allowance == 0) break;
        --*input.Allowance;
      }
      const auto& event = inputs[inserted];
      input.Sent.push_back(event);
      bool up = (event.Flags & KeyEventFlag::KeyUp) != 0;
      if (display) {
        // The display's own grabs see the keys; a key its keymap lacks does nothing, as on a keyboard.
        X11Input::Key(
            X11Input::KeyCodeOf(event.VirtualKey, event.ScanCode, (event.Flags & KeyEventFlag::ScanCode) != 0,
                                (event.Flags & KeyEventFlag::ExtendedKey) != 0),
            up);
        continue;
      }
      if (up) {
        input.Down.erase(event.VirtualKey);
        continue;
      }
      bool repeat = !input.Down.insert(event.VirtualKey).second;
      if (ModifierOf(event.VirtualKey) == 0) {
        std::uint32_t modifiers = 0;
        for (auto key : input.Down) modifiers |= ModifierOf(key);
        presses.push_back({modifiers, event.VirtualKey, repeat});
      }
    }
  }
  if (display) X11Input::Flush();
  // Hotkey messages are posted outside the lock: they reach their windows through the event loop.
  for (const auto& press : presses) HotKeyTable::Press(press.Modifiers, press.Key, press.Repeat);
  if (inserted < count) Native::SetLastError(ErrorCode::AccessDenied);
  return inserted;
}

std::vector<KeyInput> SyntheticInput::Sent() {
  auto& input = State();
  std::lock_guard lock(input.Lock);
  return input.Sent;
}

void SyntheticInput::ClearSent() {
  auto& input = State();
  std::lock_guard lock(input.Lock);
  input.Sent.clear();
  input.Down.clear();
}

void SyntheticInput::BlockAfter(std::optional<std::uint32_t> count) {
  auto& input = State();
  std::lock_guard lock(input.Lock);
  input.Allowance = count;
}

}  // namespace Mossquill
