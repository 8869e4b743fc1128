#include "Platform/X11/X11Events.h"

#include <xcb/xcb.h>
// The XKB header names a field "explicit".
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <QCoreApplication>

#include "Platform/Input/KeyboardLayouts.h"
#include "Platform/X11/X11Display.h"
#include "Platform/X11/X11HotKeys.h"

namespace Mossquill {

namespace {

void KeymapChanged() {
  KeyboardLayouts::DisplayChanged();
  X11HotKeys::KeymapChanged();
}

}  // namespace

void X11Events::Install() {
  static X11Events* filter = [] {
    auto* events = new X11Events();
    QCoreApplication::instance()->installNativeEventFilter(events);
    return events;
  }();
  (void)filter;
}

bool X11Events::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || !message) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  auto type = event->response_type & ~0x80;
  if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) return X11HotKeys::Handle(event);
  if (type == XCB_MAPPING_NOTIFY) {
    const auto* mapping = static_cast<const xcb_mapping_notify_event_t*>(message);
    if (mapping->request == XCB_MAPPING_KEYBOARD) KeymapChanged();
    return false;
  }
  auto* connection = X11Display::Connection();
  const auto* xkb = connection ? xcb_get_extension_data(connection, &xcb_xkb_id) : nullptr;
  if (xkb && xkb->present && type == xkb->first_event) {
    // The XKB event's own type is its second byte.
    auto xkbType = reinterpret_cast<const std::uint8_t*>(event)[1];
    if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) KeymapChanged();
  }
  return false;
}

}  // namespace Mossquill
