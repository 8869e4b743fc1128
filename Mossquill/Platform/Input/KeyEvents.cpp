#include "Platform/Input/KeyEvents.h"

#include <Qt>

#include "Platform/Input/KeyboardLayouts.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Platform/X11/VirtualKeys.h"

namespace Mossquill {

namespace {

// Keys that Qt names the same on every layout; letters and digits are their own virtual keys.
std::uint32_t OfQtKey(int key) {
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
    return static_cast<std::uint32_t>(key);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
    return VirtualKey::F1 + static_cast<std::uint32_t>(key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Escape:
      return VirtualKey::Escape;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return VirtualKey::Tab;
    case Qt::Key_Backspace:
      return VirtualKey::Back;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VirtualKey::Return;
    case Qt::Key_Space:
      return VirtualKey::Space;
    case Qt::Key_Insert:
      return VirtualKey::Insert;
    case Qt::Key_Delete:
      return VirtualKey::Delete;
    case Qt::Key_Pause:
      return VirtualKey::Pause;
    case Qt::Key_Print:
      return VirtualKey::PrintScreen;
    case Qt::Key_Home:
      return VirtualKey::Home;
    case Qt::Key_End:
      return VirtualKey::End;
    case Qt::Key_Left:
      return VirtualKey::Left;
    case Qt::Key_Up:
      return VirtualKey::Up;
    case Qt::Key_Right:
      return VirtualKey::Right;
    case Qt::Key_Down:
      return VirtualKey::Down;
    case Qt::Key_PageUp:
      return VirtualKey::PageUp;
    case Qt::Key_PageDown:
      return VirtualKey::PageDown;
    case Qt::Key_Shift:
      return VirtualKey::Shift;
    case Qt::Key_Control:
      return VirtualKey::Control;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
      return VirtualKey::Alt;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
      return VirtualKey::LeftWin;
    case Qt::Key_Super_R:
      return VirtualKey::RightWin;
    case Qt::Key_Menu:
      return VirtualKey::Applications;
    case Qt::Key_CapsLock:
      return VirtualKey::CapsLock;
    case Qt::Key_NumLock:
      return VirtualKey::NumLock;
    case Qt::Key_ScrollLock:
      return VirtualKey::ScrollLock;
    case Qt::Key_Comma:
      return VirtualKey::OemComma;
    case Qt::Key_Period:
      return VirtualKey::OemPeriod;
    case Qt::Key_Minus:
      return VirtualKey::OemMinus;
    case Qt::Key_Plus:
      return VirtualKey::OemPlus;
    default:
      return 0;
  }
}

Core::Modifiers OfQtModifiers(int modifiers) {
  using Core::Modifiers;
  Modifiers held = Modifiers::None;
  if (modifiers & Qt::MetaModifier) held |= Modifiers::Win;
  if (modifiers & Qt::ControlModifier) held |= Modifiers::Ctrl;
  if (modifiers & Qt::AltModifier) held |= Modifiers::Alt;
  if (modifiers & Qt::ShiftModifier) held |= Modifiers::Shift;
  if (modifiers & Qt::GroupSwitchModifier) held |= Modifiers::Ctrl | Modifiers::Alt;
  return held;
}

}  // namespace

std::int32_t KeyEvents::VirtualKey(int qtKey, std::uint32_t nativeScanCode) {
  // AltGr is Ctrl+Alt to the shortcut layer, whatever the layout calls the key.
  if (qtKey == Qt::Key_AltGr) return static_cast<std::int32_t>(VirtualKey::RightAlt);
  if (nativeScanCode != 0) {
    if (auto vk = KeyboardLayouts::VirtualKeyOfKeyCode(nativeScanCode)) return static_cast<std::int32_t>(vk);
  }
  return static_cast<std::int32_t>(OfQtKey(qtKey));
}

Core::Modifiers KeyEvents::FlagOf(std::int32_t virtualKey) {
  using Core::Modifiers;
  switch (static_cast<std::uint32_t>(virtualKey)) {
    case VirtualKey::LeftWin:
    case VirtualKey::RightWin:
      return Modifiers::Win;
    case VirtualKey::Control:
    case VirtualKey::LeftControl:
    case VirtualKey::RightControl:
      return Modifiers::Ctrl;
    case VirtualKey::Alt:
    case VirtualKey::LeftAlt:
    case VirtualKey::RightAlt:
      return Modifiers::Alt;
    case VirtualKey::Shift:
    case VirtualKey::LeftShift:
    case VirtualKey::RightShift:
      return Modifiers::Shift;
    default:
      return Modifiers::None;
  }
}

Core::Modifiers KeyEvents::Held(int qtModifiers, int qtKey, std::int32_t virtualKey, bool down) {
  auto held = OfQtModifiers(qtModifiers);
  const auto flag =
      qtKey == Qt::Key_AltGr ? Core::Modifiers::Ctrl | Core::Modifiers::Alt : FlagOf(virtualKey);
  return down ? held | flag : held & ~flag;
}

}  // namespace Mossquill
