#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "Base/Settings.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Windowing/WindowTable.h"
#include "Support/TestFiles.h"
#include "Support/XServer.h"
#include "UI/AppWindows.h"

namespace Mossquill {
namespace {

using namespace std::chrono_literals;
using Tests::ServerView;

int Distance(QRgb a, QRgb b) {
  return std::max(
      {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

std::string Hex(QRgb colour) {
  return QColor(colour).name().toStdString();
}

// What the server shows of a window that is not painted whole, in words; empty when nothing. shown is the
// server's picture, drawn the window's own, frame the frame's colour.
std::string Unpainted(const QImage& shown, const QImage& drawn, QRgb frame) {
  if (shown.size() != drawn.size()) return "the server's picture is not the window's size";
  const QImage a = shown.convertToFormat(QImage::Format_RGB32);
  const QImage b = drawn.convertToFormat(QImage::Format_RGB32);
  std::string faults;
  // The frame's own colour along both sides, below the title strip: a band left unpainted shows another
  // (the window's white, or what the server had there). The window's own picture is no measure for it: a
  // scene drawn through OpenGL draws its text a little differently when grabbed.
  for (int y = 32; y < a.height(); ++y) {
    for (int x : {0, 3, a.width() - 4, a.width() - 1}) {
      if (Distance(a.pixel(x, y), frame) > 3) {
        faults += "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + Hex(a.pixel(x, y)) +
                  ", not the frame's " + Hex(frame) + "; ";
        y = a.height();
        break;
      }
    }
  }
  // The close button, painted by the window itself, not by a scene: its pixels are the window's own.
  for (int y = 0; y < 32; ++y) {
    for (int x = a.width() - 46; x < a.width(); ++x) {
      if (Distance(a.pixel(x, y), b.pixel(x, y)) > 48) {
        faults += "the close button is not drawn as the window draws it; ";
        y = 32;
        break;
      }
    }
  }
  return faults;
}

class SecondaryWindowsX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As with a screen reader running: the views' elements take part in the accessibility tree.
    QAccessible::setActive(true);
    server_ = new ServerView();
    openbox_ = new Tests::Openbox(*server_, qEnvironmentVariable("DISPLAY").toStdString(),
                                  [](const auto& done, auto limit) { return Tests::PumpUntil(done, limit); });
  }
  static void TearDownTestSuite() {
    delete openbox_;
    delete server_;
    openbox_ = nullptr;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->Connected());
    ASSERT_TRUE(openbox_->Running()) << "openbox did not take the display";
    ASSERT_TRUE(folder_.isValid());
    Settings::UseFolder(std::filesystem::path(folder_.path().toStdString()) / "data");
    // Away from every window, so that no control shows its hover look in one picture and not the other.
    server_->MovePointer(QPoint(0, 0));
  }

  void TearDown() override {
    for (const char* key :
         {AppWindows::SettingsKey, AppWindows::AboutKey, AppWindows::FirstRunKey, "grows"}) {
      if (auto* window = AppWindows::Find(key)) window->Close();
    }
    AppModel::Shared().SetUpdate(UpdateState{});
    QCoreApplication::processEvents();
    Settings::UseFolder({});
  }

  static xcb_window_t NativeOf(const AppWindow& window) {
    return static_cast<xcb_window_t>(WindowTable::WidgetOf(window.Handle())->window()->winId());
  }

  // Waits until the server holds the window mapped at the size the program gave it, then until it shows the
  // window whole: the frame's colour along its sides on every row below the title strip, and the close
  // button as the window draws it. Fails with what is still unpainted, and leaves both pictures in the test's
  // folder.
  void ExpectShownWhole(AppWindow& window, const char* name) {
    const xcb_window_t native = NativeOf(window);
    QWidget* widget = WindowTable::WidgetOf(window.Handle());
    auto* view = widget->findChild<QQuickWidget*>();
    ASSERT_TRUE(view && view->rootObject());
    const QRgb frame = view->rootObject()->property("color").value<QColor>().rgb();
    const auto size = [&] { return QSize(window.ClientSize()); };
    ASSERT_TRUE(
        Tests::PumpUntil([&] { return server_->Viewable(native) && server_->SizeOf(native) == size(); }, 60s))
        << name << ": the server holds " << server_->SizeOf(native).height() << " rows, the window "
        << size().height();
    QImage shown, drawn;
    std::string faults;
    const bool whole = Tests::PumpUntil(
        [&] {
          shown = server_->Image(native);
          drawn = window.Grab();
          faults = Unpainted(shown, drawn, frame);
          return faults.empty();
        },
        60s);
    if (!whole) {
      shown.save(folder_.filePath(QString::fromUtf8(name) + QStringLiteral("-server.png")));
      drawn.save(folder_.filePath(QString::fromUtf8(name) + QStringLiteral("-drawn.png")));
      folder_.setAutoRemove(false);
    }
    EXPECT_TRUE(whole) << name << " (" << size().width() << " x " << size().height()
                       << ") as the server shows it: " << faults << "pictures in "
                       << folder_.path().toStdString();
  }

  // The window under key once it has been fitted to its content (its height no longer the provisional one).
  AppWindow& Opened(const char* key, const std::function<void()>& open) {
    open();
    AppWindow* window = AppWindows::Find(key);
    EXPECT_NE(window, nullptr);
    if (!window) throw std::runtime_error("no window");
    EXPECT_TRUE(Tests::PumpUntil([&] { return window->ClientSize().height() != 560; }, 60s))
        << key << " kept its provisional height";
    return *window;
  }

  // Settings, About and Welcome, each by its key and how the program opens it.
  std::vector<std::pair<const char*, std::function<void()>>> EachWindow() {
    return {
        {AppWindows::SettingsKey, [this] { windows_.ShowSettings(); }},
        {AppWindows::AboutKey, [this] { windows_.ShowAbout(); }},
        {AppWindows::FirstRunKey, [this] { windows_.ShowFirstRun(); }},
    };
  }

  static inline ServerView* server_ = nullptr;
  static inline Tests::Openbox* openbox_ = nullptr;
  QTemporaryDir folder_;
  AppWindows windows_{AppModel::Shared()};
};

// Each window opens at a provisional height and then takes its content's: the server shows every row drawn,
// the ones the window grew by too.
TEST_F(SecondaryWindowsX11, EachWindowIsShownWholeAfterItTakesItsContentsHeight) {
  for (const auto& [key, open] : EachWindow()) {
    SCOPED_TRACE(key);
    AppWindow& window = Opened(key, open);
    ExpectShownWhole(window, key);
    window.Close();
    QCoreApplication::processEvents();
  }
}

// A window already shown and painted grows, again and again, with its content.
TEST_F(SecondaryWindowsX11, AWindowWhoseContentGrowsIsShownWholeAfterEachGrowth) {
  QFile file(folder_.filePath("Grows.qml"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      "import QtQuick\n"
      "Item {\n"
      "  objectName: 'Grows'\n"
      "  property int rows: 2\n"
      "  implicitHeight: rows * 60\n"
      "  Column { x: 20; Repeater { model: rows; Rectangle { width: 200; height: 60; color: index % 2 ? "
      "'#d9a441' : '#3b4cc0' } } }\n"
      "}\n");
  file.close();
  const AppWindows::ContentFactory content = [&] {
    return WindowContent{QUrl::fromLocalFile(folder_.filePath("Grows.qml")), std::make_unique<QObject>()};
  };
  AppWindow& window =
      Opened("grows", [&] { AppWindows::Show("grows", QStringLiteral("Grows"), content, 400, false); });
  ExpectShownWhole(window, "grows-2");
  QObject* root = nullptr;
  for (auto* view : WindowTable::WidgetOf(window.Handle())->findChildren<QQuickWidget*>())
    if (view->rootObject() && !root) root = view->rootObject()->findChild<QObject*>(QStringLiteral("Grows"));
  ASSERT_NE(root, nullptr);
  for (int rows : {5, 9}) {
    const int before = window.ClientSize().height();
    root->setProperty("rows", rows);
    ASSERT_TRUE(Tests::PumpUntil([&] { return window.ClientSize().height() > before; }, 60s));
    ExpectShownWhole(window, ("grows-" + std::to_string(rows)).c_str());
  }
}

// A window the user minimised comes back when it is asked for again: the window manager shows it again, and
// the program no longer holds it minimised. The windows are utility windows, listed by no taskbar, so asking
// again is the user's one way back to them.
TEST_F(SecondaryWindowsX11, AMinimisedWindowComesBackWhenAskedForAgain) {
  for (const auto& [key, open] : EachWindow()) {
    SCOPED_TRACE(key);
    AppWindow& window = Opened(key, open);
    const xcb_window_t native = NativeOf(window);
    QWidget* widget = WindowTable::WidgetOf(window.Handle());
    // Shown and active, as the program has learnt: the user minimises a window they have seen.
    ASSERT_TRUE(Tests::PumpUntil([&] { return server_->Viewable(native) && widget->isActiveWindow(); }, 60s));

    server_->Iconify(native);
    ASSERT_TRUE(Tests::PumpUntil(
        [&] {
          return !server_->Viewable(native) && server_->WmState(native) == ServerView::IconicState &&
                 widget->isMinimized();
        },
        60s))
        << "the window manager did not iconify the window: viewable " << server_->Viewable(native)
        << ", WM_STATE " << ::testing::PrintToString(server_->WmState(native)) << ", minimised "
        << widget->isMinimized();

    open();
    EXPECT_EQ(AppWindows::Find(key), &window) << "the open window, not a new one";
    EXPECT_TRUE(Tests::PumpUntil(
        [&] {
          return server_->Viewable(native) && server_->WmState(native) == ServerView::NormalState &&
                 !widget->isMinimized();
        },
        30s))
        << "still iconified: viewable " << server_->Viewable(native) << ", WM_STATE "
        << ::testing::PrintToString(server_->WmState(native)) << ", minimised " << widget->isMinimized();
    window.Close();
    QCoreApplication::processEvents();
  }
}

// What assistive technology reads of the window's shown elements, in the order it meets them, from the
// window's accessibility tree: each element's objectName and accessible name.
std::vector<std::pair<QString, QString>> ReadAloud(const AppWindow& window) {
  std::vector<std::pair<QString, QString>> read;
  const std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node, int depth) {
    if (!node || !node->isValid() || node->state().invisible || depth > 64) return;
    if (node->object()) read.emplace_back(node->object()->objectName(), node->text(QAccessible::Name));
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), depth + 1);
  };
  walk(QAccessible::queryAccessibleInterface(WindowTable::WidgetOf(window.Handle())), 0);
  return read;
}

QStringList NamesOf(const AppWindow& window, const QString& objectName) {
  QStringList names;
  for (const auto& [object, name] : ReadAloud(window))
    if (object == objectName) names.push_back(name);
  return names;
}

// The texts of the window's view that are shown, by the objectName of their element.
std::vector<std::pair<QString, QString>> ShownTexts(const AppWindow& window) {
  std::vector<std::pair<QString, QString>> texts;
  for (auto* view : WindowTable::WidgetOf(window.Handle())->findChildren<QQuickWidget*>()) {
    auto* root = qobject_cast<QQuickItem*>(view->rootObject());
    if (!root) continue;
    for (auto* item : root->findChildren<QQuickItem*>()) {
      const QVariant text = item->property("text");
      if (item->isVisible() && text.typeId() == QMetaType::QString)
        texts.emplace_back(item->objectName(), text.toString());
    }
  }
  return texts;
}

// The keycaps of Settings and Welcome are read by name: the logo key by its own, the others by their labels.
TEST_F(SecondaryWindowsX11, KeycapsAreReadByTheirNames) {
  const Core::Shortcut before = AppModel::Shared().Shortcut();
  AppModel::Shared().SetShortcut(Core::Shortcut{'K', Core::Modifiers::Win | Core::Modifiers::Ctrl});
  const QStringList expected{"Windows logo key", "Ctrl", "K"};
  AppWindow& settings = Opened(AppWindows::SettingsKey, [this] { windows_.ShowSettings(); });
  EXPECT_EQ(NamesOf(settings, QStringLiteral("Keycap")), expected);
  AppWindow& welcome = Opened(AppWindows::FirstRunKey, [this] { windows_.ShowFirstRun(); });
  EXPECT_EQ(NamesOf(welcome, QStringLiteral("Keycap")), expected);
  AppModel::Shared().SetShortcut(before);
}

// A copy that cannot install updates itself learns that one is out but not which: About and Settings say
// so in whole sentences, and show them whole.
TEST_F(SecondaryWindowsX11, TheManualUpdateWithoutAVersionReadsAsAWholeSentence) {
  AppModel::Shared().SetUpdate(
      UpdateState{UpdateKind::Manual, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  const struct {
    const char* Key;
    std::function<void()> Open;
    QString Line;
    QString Expected;
  } windows[] = {
      {AppWindows::AboutKey, [this] { windows_.ShowAbout(); }, QStringLiteral("StatePlain"),
       QStringLiteral("A new version is out.")},
      {AppWindows::SettingsKey, [this] { windows_.ShowSettings(); }, QStringLiteral("UpdateLinePlain"),
       QStringLiteral("A new version is out, but this copy can’t install it itself. Download it from "
                      "mossquill.example.")},
  };
  for (const auto& window : windows) {
    SCOPED_TRACE(window.Key);
    AppWindow& shown = Opened(window.Key, window.Open);
    QStringList lines;
    for (const auto& [object, text] : ShownTexts(shown)) {
      if (object == window.Line) lines.push_back(text);
      EXPECT_FALSE(text.contains(QStringLiteral("Version  ")) || text.contains(QStringLiteral("version  ")))
          << object.toStdString() << ": " << text.toStdString();
    }
    EXPECT_EQ(lines, QStringList{window.Expected});
    ExpectShownWhole(shown, window.Key);
  }
}

}  // namespace
}  // namespace Mossquill
