#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace Mossquill::Tests {

// A connection of the test's own to an X display: what it reads is what the X server holds, not what the
// program believes it drew, and what it does there (clicks, keys) comes from the display's own devices.
class ServerView {
 public:
  explicit ServerView(const char* display = nullptr) : connection_(xcb_connect(display, nullptr)) {}
  ~ServerView() { xcb_disconnect(connection_); }
  ServerView(const ServerView&) = delete;
  ServerView& operator=(const ServerView&) = delete;

  bool Connected() const { return xcb_connection_has_error(connection_) == 0; }
  xcb_connection_t* Connection() const { return connection_; }
  xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

  xcb_atom_t Atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  // Whether some client holds the selection ("WM_S0": a window manager, "_NET_SYSTEM_TRAY_S0": a tray host).
  bool Owned(const char* selection) {
    auto* reply = xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, Atom(selection)), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
  }
  bool Managed() { return Owned("WM_S0"); }

  // A window of the connection's own, mapped; the manager maps it once it handles requests.
  xcb_window_t MapProbe() {
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection_, window);
    xcb_flush(connection_);
    return window;
  }
  void Map(xcb_window_t window) {
    xcb_unmap_window(connection_, window);
    xcb_map_window(connection_, window);
    xcb_flush(connection_);
  }
  void Destroy(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    xcb_flush(connection_);
  }

  bool Viewable(xcb_window_t window) {
    auto* reply =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
  }
  bool OverrideRedirect(xcb_window_t window) {
    auto* reply =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool popup = reply && reply->override_redirect;
    std::free(reply);
    return popup;
  }

  // The window's size as the server has it.
  QSize SizeOf(xcb_window_t window) {
    auto* reply = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    const QSize size = reply ? QSize(reply->width, reply->height) : QSize();
    std::free(reply);
    return size;
  }
  // Where the window stands on the screen, and its size.
  QRect PlaceOf(xcb_window_t window) {
    const QSize size = SizeOf(window);
    auto* reply = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, Root(), 0, 0), nullptr);
    const QRect place = reply ? QRect(QPoint(reply->dst_x, reply->dst_y), size) : QRect();
    std::free(reply);
    return place;
  }

  // The window's pixels as the server shows them (GetImage of the window, in 24-bit true colour).
  QImage Image(xcb_window_t window) {
    const QSize size = SizeOf(window);
    if (size.isEmpty()) return {};
    auto* reply = xcb_get_image_reply(connection_,
                                      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                                    static_cast<std::uint16_t>(size.width()),
                                                    static_cast<std::uint16_t>(size.height()), ~0u),
                                      nullptr);
    if (!reply) return {};
    QImage image;
    const int length = xcb_get_image_data_length(reply);
    if (reply->depth >= 24 && length >= size.width() * size.height() * 4) {
      const auto* data = xcb_get_image_data(reply);
      image = QImage(data, size.width(), size.height(), size.width() * 4, QImage::Format_RGB32).copy();
    }
    std::free(reply);
    return image;
  }

  void MovePointer(QPoint place) {
    xcb_warp_pointer(connection_, XCB_WINDOW_NONE, Root(), 0, 0, 0, 0, static_cast<std::int16_t>(place.x()),
                     static_cast<std::int16_t>(place.y()));
    xcb_flush(connection_);
  }

  // A click of the pointer's button (1 left, 3 right) at a point of the screen, through the display's test
  // extension: the pointer moves there, then the button goes down and up.
  void Click(QPoint place, std::uint8_t button) {
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, Root(),
                        static_cast<std::int16_t>(place.x()), static_cast<std::int16_t>(place.y()), 0);
    Sync();
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Sync();
  }

  // A key of the keyboard pressed and let go, by its keysym (0xff1b Escape, 0xff52 Up, 0xff0d Return).
  bool Key(std::uint32_t keysym) {
    const auto code = KeyCodeOf(keysym);
    if (!code) return false;
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Sync();
    return true;
  }

  // The top-level and embedded windows of a process (by _NET_WM_PID), and those of them the server shows.
  std::vector<xcb_window_t> WindowsOf(qint64 pid) {
    std::vector<xcb_window_t> found;
    Walk(Root(), [&](xcb_window_t window) {
      if (Pid(window) == pid) found.push_back(window);
    });
    return found;
  }
  std::vector<xcb_window_t> ShownWindowsOf(qint64 pid) {
    auto found = WindowsOf(pid);
    std::erase_if(found, [&](xcb_window_t window) { return !Viewable(window); });
    return found;
  }

  // The window that holds it: the root for a top-level window, a frame or a tray host for one taken in.
  xcb_window_t ParentOf(xcb_window_t window) {
    auto* reply = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
    const xcb_window_t parent = reply ? reply->parent : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return parent;
  }

  // The window's title (_NET_WM_NAME, else WM_NAME).
  std::string Title(xcb_window_t window) {
    auto title = Text(window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"));
    return title.empty() ? Text(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) : title;
  }

  // ICCCM's WM_STATE values.
  static constexpr std::uint32_t NormalState = 1;
  static constexpr std::uint32_t IconicState = 3;

  // The ICCCM state the window manager gave the client window: 1 normal, 3 iconic, nothing when unset.
  std::optional<std::uint32_t> WmState(xcb_window_t window) {
    const xcb_atom_t state = Atom("WM_STATE");
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, state, state, 0, 2), nullptr);
    std::optional<std::uint32_t> value;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
      value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
  }

  // Asks the window manager to iconify the client window, as its minimise button does (WM_CHANGE_STATE).
  void Iconify(xcb_window_t window) {
    xcb_client_message_event_t change{};
    change.response_type = XCB_CLIENT_MESSAGE;
    change.format = 32;
    change.window = window;
    change.type = Atom("WM_CHANGE_STATE");
    change.data.data32[0] = IconicState;
    xcb_send_event(connection_, 0, Root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&change));
    Sync();
  }

  void Sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  void Walk(xcb_window_t window, const std::function<void(xcb_window_t)>& visit) {
    auto* reply = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
    if (!reply) return;
    const auto* children = xcb_query_tree_children(reply);
    const std::vector<xcb_window_t> all(children, children + xcb_query_tree_children_length(reply));
    std::free(reply);
    for (auto child : all) {
      visit(child);
      Walk(child, visit);
    }
  }
  std::optional<qint64> Pid(xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    std::optional<qint64> pid;
    if (reply && xcb_get_property_value_length(reply) == 4)
      pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return pid;
  }
  std::string Text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1024), nullptr);
    std::string text;
    if (reply)
      text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                  static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
  }
  std::optional<xcb_keycode_t> KeyCodeOf(std::uint32_t keysym) {
    const auto* setup = xcb_get_setup(connection_);
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto* reply = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
    if (!reply) return std::nullopt;
    const auto* syms = xcb_get_keyboard_mapping_keysyms(reply);
    std::optional<xcb_keycode_t> code;
    for (int key = 0; key < count && !code; ++key)
      for (int level = 0; level < reply->keysyms_per_keycode && !code; ++level)
        if (syms[key * reply->keysyms_per_keycode + level] == keysym)
          code = static_cast<xcb_keycode_t>(setup->min_keycode + key);
    std::free(reply);
    return code;
  }

  xcb_connection_t* connection_;
};

// A program of the desktop started on the display (a window manager, a tray host) that ends with the object.
class DesktopProgram {
 public:
  DesktopProgram(const std::string& display, std::vector<std::string> arguments) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
      if (std::strncmp(*variable, "DISPLAY=", 8) != 0) environment.emplace_back(*variable);
    environment.push_back("DISPLAY=" + display);
    std::vector<char*> env, args;
    for (auto& variable : environment) env.push_back(variable.data());
    env.push_back(nullptr);
    for (auto& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Their chatter is not the test's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~DesktopProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// openbox on the display while the object lives: windows are reparented into frames, and a map or resize
// waits for the manager to grant it, as on a user's desktop. pump runs the caller's events until its
// condition holds or the time is up.
class Openbox {
 public:
  using Pump = std::function<bool(const std::function<bool()>&, std::chrono::milliseconds)>;

  Openbox(ServerView& server, const std::string& display, const Pump& pump)
      : program_(display, {"openbox", "--sm-disable"}) {
    using namespace std::chrono_literals;
    if (!program_.Started() || !pump([&] { return server.Managed(); }, 30s)) return;
    // Holding the selection is not yet handling requests: openbox drops a map asked for while it starts. A
    // window of the test's own is mapped, anew each time a while passes, until openbox shows it.
    const xcb_window_t probe = server.MapProbe();
    for (int round = 0; round < 60 && !running_; ++round) {
      running_ = pump([&] { return server.Viewable(probe); }, 500ms);
      if (!running_) server.Map(probe);
    }
    server.Destroy(probe);
  }

  bool Running() const { return running_; }

 private:
  DesktopProgram program_;
  bool running_ = false;
};

// trayer, a panel that hosts the notification area's icons (XEmbed), at the top right of the screen.
inline std::vector<std::string> TrayerCommand() {
  return {"trayer", "--edge",        "top",  "--align",       "right", "--widthtype", "request", "--height",
          "28",     "--SetDockType", "true", "--transparent", "false", "--tint",      "0x202428"};
}

}  // namespace Mossquill::Tests
