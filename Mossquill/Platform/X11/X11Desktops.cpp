#include "Platform/X11/X11Desktops.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/X11/X11Display.h"

namespace Mossquill {

namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// ICCCM's WM_STATE values of a window the manager handles.
constexpr std::uint32_t NormalState = 1;
constexpr std::uint32_t IconicState = 3;
// EWMH: the request comes from an ordinary application.
constexpr std::uint32_t SourceApplication = 1;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  // Qt keeps one connection for the process, so the numbers stay valid.
  static std::map<std::string, xcb_atom_t> known;
  if (auto found = known.find(name); found != known.end()) return found->second;
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  if (!reply) return XCB_ATOM_NONE;
  known[name] = reply->atom;
  return reply->atom;
}

// The 32-bit values of a property of that type; empty when it is missing, of another type or the window
// is gone.
std::vector<std::uint32_t> Values(xcb_connection_t* connection, xcb_window_t window, const char* name,
                                  xcb_atom_t type) {
  const xcb_atom_t property = Atom(connection, name);
  if (property == XCB_ATOM_NONE) return {};
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr));
  if (!reply || reply->type != type || reply->format != 32) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<std::uint32_t>(data, data + count);
}

std::optional<std::uint32_t> Value(xcb_connection_t* connection, xcb_window_t window, const char* name,
                                   xcb_atom_t type) {
  const auto values = Values(connection, window, name, type);
  if (values.empty()) return std::nullopt;
  return values.front();
}

bool Handled(xcb_connection_t* connection, xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
  if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED) return true;
  const xcb_atom_t wmState = Atom(connection, "WM_STATE");
  const auto state = Value(connection, window, "WM_STATE", wmState);
  return state && (*state == NormalState || *state == IconicState);
}

bool Checked(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
  Reply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
  return !error;
}

}  // namespace

bool X11Desktops::Supported() {
  auto* connection = X11Display::Connection();
  if (!connection) return false;
  const xcb_window_t root = X11Display::Root();
  // A manager that has gone leaves its root properties behind; its check window goes with it.
  const auto check = Value(connection, root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
  if (!check || *check == XCB_WINDOW_NONE) return false;
  if (Value(connection, *check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW) != check) return false;
  const auto supported = Values(connection, root, "_NET_SUPPORTED", XCB_ATOM_ATOM);
  for (const char* name : {"_NET_CURRENT_DESKTOP", "_NET_WM_DESKTOP", "_NET_ACTIVE_WINDOW"}) {
    if (std::find(supported.begin(), supported.end(), Atom(connection, name)) == supported.end())
      return false;
  }
  return true;
}

std::optional<std::uint32_t> X11Desktops::CurrentDesktop() {
  auto* connection = X11Display::Connection();
  if (!connection) return std::nullopt;
  return Value(connection, X11Display::Root(), "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL);
}

std::optional<std::uint32_t> X11Desktops::ActiveWindow() {
  auto* connection = X11Display::Connection();
  if (!connection) return std::nullopt;
  return Value(connection, X11Display::Root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
}

std::optional<std::uint32_t> X11Desktops::DesktopOf(std::uint32_t window) {
  auto* connection = X11Display::Connection();
  if (!connection || window == XCB_WINDOW_NONE) return std::nullopt;
  return Value(connection, window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL);
}

bool X11Desktops::MoveToDesktop(std::uint32_t window, std::uint32_t desktop) {
  auto* connection = X11Display::Connection();
  if (!connection || window == XCB_WINDOW_NONE) return false;
  const xcb_atom_t property = Atom(connection, "_NET_WM_DESKTOP");
  if (property == XCB_ATOM_NONE) return false;
  if (!Handled(connection, window)) {
    return Checked(connection, xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, window,
                                                           property, XCB_ATOM_CARDINAL, 32, 1, &desktop));
  }
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = property;
  message.data.data32[0] = desktop;
  message.data.data32[1] = SourceApplication;
  return Checked(connection, xcb_send_event_checked(
                                 connection, 0, X11Display::Root(),
                                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                 reinterpret_cast<const char*>(&message)));
}

}  // namespace Mossquill
