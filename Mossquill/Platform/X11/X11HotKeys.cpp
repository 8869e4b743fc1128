#include "Platform/X11/X11HotKeys.h"

#include <xcb/xcb.h>
// The XKB header names a field "explicit".
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "Platform/Input/KeyboardLayouts.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Platform/X11/X11Display.h"

namespace Mossquill {

namespace {

constexpr std::uint16_t LockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                       XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The modifiers that tell combinations apart: Caps Lock, Num Lock, buttons and the XKB group do not.
constexpr std::uint16_t RelevantMasks = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                        XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
constexpr std::uint8_t BadAccess = 10;

struct Grabbed {
  WindowHandle Window{};
  int Id = 0;
  std::uint32_t Modifiers = 0;  // hotkey flags without no-repeat
  bool NoRepeat = false;
  std::uint32_t VirtualKey = 0;
  xcb_keycode_t KeyCode = 0;
  std::uint16_t Mask = 0;
};

struct Grabs {
  std::mutex Lock;
  std::vector<Grabbed> All;
  std::set<xcb_keycode_t> Held;  // grabbed keys pressed and not yet released
  bool RepeatDetectable = false;
};

Grabs& State() {
  static Grabs grabs;
  return grabs;
}

std::uint16_t MaskOf(std::uint32_t modifiers) {
  std::uint16_t mask = 0;
  if (modifiers & HotKeyModifier::Alt) mask |= XCB_MOD_MASK_1;
  if (modifiers & HotKeyModifier::Control) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & HotKeyModifier::Shift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & HotKeyModifier::Win) mask |= XCB_MOD_MASK_4;
  return mask;
}

// Waits until the display has handled every request sent so far: a combination let go is free for other
// clients once this returns.
void Sync(xcb_connection_t* connection) {
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void UngrabKey(xcb_connection_t* connection, xcb_window_t root, xcb_keycode_t key, std::uint16_t mask) {
  for (auto lock : LockMasks) xcb_ungrab_key(connection, key, root, mask | lock);
}

// Grabs all four lock states; the X error code of the first refusal, 0 when all were taken.
std::uint8_t GrabKey(xcb_connection_t* connection, xcb_window_t root, xcb_keycode_t key, std::uint16_t mask) {
  std::vector<xcb_void_cookie_t> cookies;
  for (auto lock : LockMasks) {
    cookies.push_back(xcb_grab_key_checked(connection, 1, root, mask | lock, key, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC));
  }
  std::uint8_t refusal = 0;
  for (auto cookie : cookies) {
    if (auto* error = xcb_request_check(connection, cookie)) {
      if (!refusal) refusal = error->error_code;
      std::free(error);
    }
  }
  if (refusal) {
    UngrabKey(connection, root, key, mask);
    Sync(connection);
  }
  return refusal;
}

// With detectable auto-repeat a held key sends presses without releases between them, so a repeat is a
// press of a key already held.
void MakeRepeatDetectable(xcb_connection_t* connection, Grabs& grabs) {
  if (grabs.RepeatDetectable) return;
  auto cookie = xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD,
                                         XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                         XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
  if (auto* reply = xcb_xkb_per_client_flags_reply(connection, cookie, nullptr)) {
    grabs.RepeatDetectable = true;
    std::free(reply);
  }
}

}  // namespace

std::uint32_t X11HotKeys::Grab(WindowHandle window, int id, std::uint32_t modifiers,
                               std::uint32_t virtualKey) {
  auto* connection = X11Display::Connection();
  if (!connection) return ErrorCode::InvalidParameter;
  auto key = KeyboardLayouts::DisplayKeyCode(virtualKey);
  if (key == 0 || key > 0xFF) return ErrorCode::InvalidParameter;
  auto root = X11Display::Root();
  auto mask = MaskOf(modifiers);
  auto& grabs = State();
  std::lock_guard lock(grabs.Lock);
  MakeRepeatDetectable(connection, grabs);
  if (auto refusal = GrabKey(connection, root, static_cast<xcb_keycode_t>(key), mask)) {
    return refusal == BadAccess ? ErrorCode::HotKeyAlreadyRegistered : ErrorCode::InvalidParameter;
  }
  grabs.All.push_back(Grabbed{window, id, modifiers & ~HotKeyModifier::NoRepeat,
                              (modifiers & HotKeyModifier::NoRepeat) != 0, virtualKey,
                              static_cast<xcb_keycode_t>(key), mask});
  return ErrorCode::Success;
}

void X11HotKeys::Ungrab(WindowHandle window, int id) {
  auto* connection = X11Display::Connection();
  if (!connection) return;
  auto root = X11Display::Root();
  auto& grabs = State();
  std::lock_guard lock(grabs.Lock);
  std::erase_if(grabs.All, [&](const Grabbed& g) {
    if (g.Window != window || g.Id != id) return false;
    UngrabKey(connection, root, g.KeyCode, g.Mask);
    return true;
  });
  Sync(connection);
}

bool X11HotKeys::Handle(const void* message) {
  const auto* event = static_cast<const xcb_key_press_event_t*>(message);
  auto type = event->response_type & ~0x80;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  auto& grabs = State();
  std::unique_lock lock(grabs.Lock);
  if (type == XCB_KEY_RELEASE) {
    bool ours = grabs.Held.erase(event->detail) > 0;
    for (const auto& g : grabs.All)
      ours = ours || (g.KeyCode == event->detail && event->event == event->root);
    return ours;
  }
  auto mask = static_cast<std::uint16_t>(event->state & RelevantMasks);
  for (const auto& g : grabs.All) {
    if (g.KeyCode != event->detail || g.Mask != mask) continue;
    bool repeat = !grabs.Held.insert(event->detail).second;
    if (repeat && g.NoRepeat) return true;
    auto window = g.Window;
    auto wParam = static_cast<WParam>(static_cast<std::uint32_t>(g.Id));
    auto lParam = static_cast<LParam>((g.VirtualKey << 16) | (g.Modifiers & 0xFFFF));
    lock.unlock();
    WindowTable::Post(window, WindowMessage::HotKey, wParam, lParam);
    return true;
  }
  return false;
}

void X11HotKeys::KeymapChanged() {
  auto* connection = X11Display::Connection();
  if (!connection) return;
  auto root = X11Display::Root();
  auto& grabs = State();
  std::lock_guard lock(grabs.Lock);
  grabs.Held.clear();
  for (auto& g : grabs.All) {
    UngrabKey(connection, root, g.KeyCode, g.Mask);
    auto key = KeyboardLayouts::DisplayKeyCode(g.VirtualKey);
    g.KeyCode = key <= 0xFF ? static_cast<xcb_keycode_t>(key) : 0;
    if (g.KeyCode) GrabKey(connection, root, g.KeyCode, g.Mask);
  }
  xcb_flush(connection);
}

}  // namespace Mossquill
