#pragma once

#include <cstdint>

struct xcb_connection_t;

namespace Mossquill {

// The X display the application runs on, when it runs on one (the "xcb" platform): Qt's own connection,
// shared with the layer's key grabs, keyboard layout and input injection. Everything else in the layer
// works without a display.
class X11Display {
 public:
  // Qt's connection, or null without an X display. The first call (on the UI thread) installs the layer's
  // filter of the display's events.
  static xcb_connection_t* Connection();
  static std::uint32_t Root();
  static bool Active() { return Connection() != nullptr; }
};

}  // namespace Mossquill
