// Popup menus as the X server shows them, on the suite's own display.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Windowing/PopupMenus.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/Windowing/WindowsNumbers.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

struct Line {
  std::uint32_t Flags = MenuFlag::Plain;
  std::u16string Text;
};

// The tray menu's lines while notifications are allowed and the program is online: the default line, with
// the shortcut in its own column, sets the menu's width.
const std::vector<Line> TrayLines = {{MenuFlag::Default, u"Open Mossquill\tWin+Ctrl+I"},
                                     {MenuFlag::Plain, u"New message"},
                                     {MenuFlag::Separator, u""},
                                     {MenuFlag::Plain, u"Settings"},
                                     {MenuFlag::Plain, u"About Mossquill"},
                                     {MenuFlag::Separator, u""},
                                     {MenuFlag::Plain, u"Quit Mossquill"}};

// The menu's window as the server shows it, with the place of each line that has text.
struct Grab {
  QImage Image;
  std::vector<QRect> Lines;
};

// The display as another client sees it: its own connection.
class Server {
 public:
  Server() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~Server() { xcb_disconnect(connection_); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Far from where the menus open, so no line shows as hovered.
  void PointerToCorner() {
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_warp_pointer(connection_, XCB_WINDOW_NONE, screen->root, 0, 0, 0, 0,
                     static_cast<std::int16_t>(screen->width_in_pixels - 1),
                     static_cast<std::int16_t>(screen->height_in_pixels - 1));
    xcb_flush(connection_);
  }

  // GetImage of the window, in 24-bit true colour; null when the server has none to give.
  QImage Image(xcb_window_t window) {
    auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (!geometry) return {};
    const int width = geometry->width, height = geometry->height;
    std::free(geometry);
    auto* reply = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    if (!reply) return {};
    QImage image;
    if (reply->depth >= 24 && xcb_get_image_data_length(reply) >= width * height * 4)
      image = QImage(xcb_get_image_data(reply), width, height, width * 4, QImage::Format_RGB32).copy();
    std::free(reply);
    return image;
  }

 private:
  xcb_connection_t* connection_;
};

// Columns of a line that carry text: a pixel far from the line's background (its commonest grey). Rows and
// columns inked across the whole line are the menu's frame, not text.
std::vector<bool> InkColumns(const QImage& image, const QRect& line) {
  std::array<int, 256> greys{};
  for (int y = line.top(); y <= line.bottom(); ++y) {
    for (int x = line.left(); x <= line.right(); ++x)
      ++greys[static_cast<std::size_t>(qGray(image.pixel(x, y)))];
  }
  const int background = static_cast<int>(std::max_element(greys.begin(), greys.end()) - greys.begin());
  const auto inked = [&](int x, int y) { return std::abs(qGray(image.pixel(x, y)) - background) > 64; };
  std::vector<int> rows;
  for (int y = line.top(); y <= line.bottom(); ++y) {
    int count = 0;
    for (int x = line.left(); x <= line.right(); ++x) count += inked(x, y) ? 1 : 0;
    if (count < line.width()) rows.push_back(y);
  }
  std::vector<bool> ink(static_cast<std::size_t>(image.width()), false);
  for (int x = line.left(); x <= line.right(); ++x) {
    const auto count = std::count_if(rows.begin(), rows.end(), [&](int y) { return inked(x, y); });
    ink[static_cast<std::size_t>(x)] = count > 0 && count < static_cast<long>(rows.size());
  }
  return ink;
}

int LastInk(const std::vector<bool>& ink, int before) {
  for (int x = before - 1; x >= 0; --x) {
    if (ink[static_cast<std::size_t>(x)]) return x;
  }
  return -1;
}

// The first line's label and shortcut: where the label's ink ends and where the shortcut's begins.
struct Columns {
  int LabelEnd = -1;
  int ShortcutStart = -1;
};

// Label and shortcut of a line drawn as measured: they stand apart by the widest blank stretch between
// inked columns, wider than any space between words.
Columns SplitAtWidestGap(const std::vector<bool>& ink) {
  Columns split;
  int widest = 0;
  int previous = -1;
  for (int x = 0; x < static_cast<int>(ink.size()); ++x) {
    if (!ink[static_cast<std::size_t>(x)]) continue;
    if (previous >= 0 && x - previous - 1 > widest) {
      widest = x - previous - 1;
      split = {previous, x};
    }
    previous = x;
  }
  return split;
}

// Opens the lines as a popup menu through PopupMenus::Track, the way the tray does, and grabs the menu from
// the server once it shows every line painted and the same twice running; then closes it. The limit only
// bounds a menu that never shows.
Grab OpenAndGrab(const std::vector<Line>& lines) {
  QWidget ownerWidget;
  const WindowHandle owner = WindowTable::HandleOf(&ownerWidget);
  const MenuHandle menu = PopupMenus::Create();
  std::uintptr_t id = 1;
  for (const auto& line : lines) PopupMenus::Append(menu, line.Flags, id++, line.Text.c_str());

  Server server;
  server.PointerToCorner();
  Grab grab;
  QImage previous;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!popup) return;
    std::vector<QRect> places;
    for (auto* action : popup->actions()) {
      if (!action->isSeparator()) places.push_back(popup->actionGeometry(action));
    }
    const QImage image = server.Image(static_cast<xcb_window_t>(popup->winId()));
    const bool painted =
        !image.isNull() && std::all_of(places.begin(), places.end(), [&](const QRect& place) {
          const auto ink = InkColumns(image, place);
          return std::find(ink.begin(), ink.end(), true) != ink.end();
        });
    if (painted && image == previous) {
      grab = {image, places};
      popup->hide();
    } else if (std::chrono::steady_clock::now() > deadline) {
      popup->hide();
    }
    previous = image;
  });
  poll.start();
  PopupMenus::Track(menu, TrackMenuFlag::ReturnCommand, 40, 40, owner);
  poll.stop();
  PopupMenus::Destroy(menu);
  return grab;
}

std::string Saved(const Grab& grab, const std::string& name) {
  const std::string path = ::testing::TempDir() + name;
  grab.Image.save(QString::fromStdString(path));
  return path;
}

// The default line is drawn bold. Its label must keep clear of its shortcut by the menu's column gap: the
// style (Fusion here) starts the shortcut column a fixed distance past the widest label as QMenu measured
// it, in each action's own font. A plain copy of the menu (no default line) measures and draws every label
// in one font, so there the text column and the shortcut column stand apart as the style means them to;
// that distance, in blank pixels, is the gap.
TEST(PopupMenusX11, TheDefaultLinesBoldLabelKeepsTheColumnGapFromItsShortcut) {
  std::vector<Line> plainLines = TrayLines;
  for (auto& line : plainLines) line.Flags &= ~MenuFlag::Default;
  const Grab plain = OpenAndGrab(plainLines);
  ASSERT_FALSE(plain.Image.isNull()) << "the plain menu was not shown";
  ASSERT_EQ(plain.Lines.size(), 5u);

  const auto plainFirst = InkColumns(plain.Image, plain.Lines[0]);
  const Columns plainColumns = SplitAtWidestGap(plainFirst);
  ASSERT_GE(plainColumns.ShortcutStart, 0) << Saved(plain, "plain-menu.png");
  const int shortcutWidth = LastInk(plainFirst, plain.Image.width()) - plainColumns.ShortcutStart + 1;
  int textColumnEnd = plainColumns.LabelEnd;
  for (std::size_t i = 1; i < plain.Lines.size(); ++i) {
    textColumnEnd =
        std::max(textColumnEnd, LastInk(InkColumns(plain.Image, plain.Lines[i]), plain.Image.width()));
  }
  const int columnGap = plainColumns.ShortcutStart - textColumnEnd - 1;
  ASSERT_GT(columnGap, 0) << Saved(plain, "plain-menu.png");

  const Grab tray = OpenAndGrab(TrayLines);
  ASSERT_FALSE(tray.Image.isNull()) << "the tray menu was not shown";
  ASSERT_EQ(tray.Lines.size(), 5u);
  // The shortcut is drawn in the menu's own font in both menus, so it is as wide here; it ends the line.
  const auto first = InkColumns(tray.Image, tray.Lines[0]);
  const int shortcutStart = LastInk(first, tray.Image.width()) - shortcutWidth + 1;
  const int labelEnd = LastInk(first, shortcutStart);
  // Ink, not advance: a bold glyph's edge may fall a pixel off the regular one's.
  EXPECT_GE(shortcutStart - labelEnd - 1, columnGap - 1)
      << "label ends at " << labelEnd << ", shortcut starts at " << shortcutStart
      << "; grabs: " << Saved(tray, "tray-menu.png") << ", " << Saved(plain, "plain-menu.png");
}

}  // namespace
}  // namespace Mossquill::Tests
