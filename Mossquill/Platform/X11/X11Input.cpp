#include "Platform/X11/X11Input.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "Platform/Input/KeyboardLayouts.h"
#include "Platform/X11/VirtualKeys.h"
#include "Platform/X11/X11Display.h"

namespace Mossquill {

bool X11Input::Key(std::uint32_t keyCode, bool up) {
  auto* connection = X11Display::Connection();
  if (!connection || keyCode < 8 || keyCode > 0xFF) return false;
  xcb_test_fake_input(connection, up ? XCB_KEY_RELEASE : XCB_KEY_PRESS, static_cast<std::uint8_t>(keyCode),
                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  return true;
}

std::uint32_t X11Input::KeyCodeOf(std::uint32_t virtualKey, std::uint32_t scanCode, bool byScanCode,
                                  bool extended) {
  if (byScanCode) return VirtualKeys::KeyCodeOfScan(scanCode, extended);
  return KeyboardLayouts::DisplayKeyCode(virtualKey);
}

void X11Input::Flush() {
  if (auto* connection = X11Display::Connection()) xcb_flush(connection);
}

}  // namespace Mossquill
