#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace Mossquill::Tests {

// Just enough of an EWMH window manager, on a connection of its own: it announces itself and the desktop
// atoms it is given, keeps the desktop in use and the active window on the root, gives other programs'
// windows, and answers the requests to move a window to a desktop and to activate one. It handles what was
// sent to it only when the test pumps it, so a test sees exactly what reached it.
class FakeWindowManager {
 public:
  struct Move {
    std::uint32_t Window = 0;
    std::uint32_t Desktop = 0;
    bool operator==(const Move&) const = default;
  };

  static std::vector<std::string> AllAtoms() {
    return {"_NET_SUPPORTED",  "_NET_CURRENT_DESKTOP", "_NET_NUMBER_OF_DESKTOPS",
            "_NET_WM_DESKTOP", "_NET_ACTIVE_WINDOW",   "_NET_SUPPORTING_WM_CHECK"};
  }

  explicit FakeWindowManager(const std::vector<std::string>& supported = AllAtoms())
      : connection_(xcb_connect(nullptr, nullptr)) {
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    visual_ = screen->root_visual;
    // Not the redirection a real manager takes, so windows map by themselves; Qt sends its activation
    // requests for structure changes.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    check_ = NewWindow();
    SetWindow(root_, "_NET_SUPPORTING_WM_CHECK", check_);
    SetWindow(check_, "_NET_SUPPORTING_WM_CHECK", check_);
    std::vector<xcb_atom_t> atoms;
    for (const auto& name : supported) atoms.push_back(Atom(name));
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, Atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    SetCardinal(root_, "_NET_NUMBER_OF_DESKTOPS", 4);
    SetCurrentDesktop(0);
    SetActive(XCB_WINDOW_NONE);
    Sync();
  }
  ~FakeWindowManager() {
    for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_NUMBER_OF_DESKTOPS",
                             "_NET_CURRENT_DESKTOP", "_NET_ACTIVE_WINDOW"}) {
      xcb_delete_property(connection_, root_, Atom(name));
    }
    Sync();
    xcb_disconnect(connection_);
  }
  FakeWindowManager(const FakeWindowManager&) = delete;
  FakeWindowManager& operator=(const FakeWindowManager&) = delete;

  bool Connected() const { return xcb_connection_has_error(connection_) == 0; }

  // The manager ends but leaves its announcement on the root, as one that crashed does.
  void Vanish() {
    xcb_destroy_window(connection_, check_);
    Sync();
  }

  void SetCurrentDesktop(std::uint32_t desktop) { SetCardinal(root_, "_NET_CURRENT_DESKTOP", desktop); }
  void SetActive(std::uint32_t window) { SetWindow(root_, "_NET_ACTIVE_WINDOW", window); }
  void PlaceOn(std::uint32_t window, std::uint32_t desktop) {
    SetCardinal(window, "_NET_WM_DESKTOP", desktop);
  }
  void Unplace(std::uint32_t window) {
    xcb_delete_property(connection_, window, Atom("_NET_WM_DESKTOP"));
    Sync();
  }

  // Another program's window, shown on that desktop.
  std::uint32_t OtherProgramsWindow(std::uint32_t desktop) {
    const std::uint32_t window = NewWindow();
    PlaceOn(window, desktop);
    xcb_map_window(connection_, window);
    Sync();
    return window;
  }

  // The window's desktop as the display holds it; -1 when it has none.
  std::int64_t DesktopOf(std::uint32_t window) {
    auto* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, Atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::int64_t desktop = -1;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4) {
      desktop = *static_cast<std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return desktop;
  }

  bool IsMapped(std::uint32_t window) {
    auto* reply =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool mapped = reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(reply);
    return mapped;
  }

  // Handles everything sent to the manager so far.
  void Pump() {
    Sync();
    while (auto* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        Answer(*reinterpret_cast<xcb_client_message_event_t*>(event));
      }
      std::free(event);
    }
    Sync();
  }

  const std::vector<Move>& Moves() const { return moves_; }
  int Activations() const { return activations_; }

 private:
  void Answer(const xcb_client_message_event_t& message) {
    if (message.type == Atom("_NET_WM_DESKTOP")) {
      moves_.push_back({message.window, message.data.data32[0]});
      PlaceOn(message.window, message.data.data32[0]);
    } else if (message.type == Atom("_NET_ACTIVE_WINDOW")) {
      ++activations_;
      SetActive(message.window);
      xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, message.window, XCB_CURRENT_TIME);
    }
  }

  std::uint32_t NewWindow() {
    const std::uint32_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual_, 0, nullptr);
    return window;
  }

  xcb_atom_t Atom(const std::string& name) {
    if (auto found = atoms_.find(name); found != atoms_.end()) return found->second;
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    atoms_[name] = atom;
    return atom;
  }

  void SetCardinal(std::uint32_t window, const char* name, std::uint32_t value) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom(name), XCB_ATOM_CARDINAL, 32, 1,
                        &value);
    Sync();
  }
  void SetWindow(std::uint32_t window, const char* name, std::uint32_t value) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom(name), XCB_ATOM_WINDOW, 32, 1,
                        &value);
    Sync();
  }

  // A round trip: the server has handled every request before it, and events sent before it are read.
  void Sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  xcb_visualid_t visual_ = 0;
  xcb_window_t check_ = 0;
  std::map<std::string, xcb_atom_t> atoms_;
  std::vector<Move> moves_;
  int activations_ = 0;
};

}  // namespace Mossquill::Tests
