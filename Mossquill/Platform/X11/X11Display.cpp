#include "Platform/X11/X11Display.h"

#include <xcb/xcb.h>

#include <QGuiApplication>

#include "Platform/X11/X11Events.h"

namespace Mossquill {

xcb_connection_t* X11Display::Connection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  auto* connection = x11 ? x11->connection() : nullptr;
  if (connection) X11Events::Install();
  return connection;
}

std::uint32_t X11Display::Root() {
  auto* connection = Connection();
  if (!connection) return 0;
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  return screen ? screen->root : 0;
}

}  // namespace Mossquill
