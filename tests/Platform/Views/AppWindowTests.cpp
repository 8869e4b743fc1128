/*
 * Tests the program's top-level window: its handle, bounds, icon, top layers, content, first-frame
 * and press signals, activation and closing. Each test reaches the window's Qt widget by looking
 * its handle up in the window table. Icon reads are only checked after SettleIcons has waited for
 * the global thread pool and then delivered posted events. Layout, first frames and activation
 * arrive later, so those tests pump events with PumpUntil rather than checking at once. Several
 * tests repeat their setup in rounds so that the order of teardown is exercised more than once.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QThreadPool>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <vector>

#include "Platform/Support.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/Windowing/WindowTable.h"

namespace Mossquill {
namespace {

using Tests::PumpUntil;

// The table's result is dereferenced unchecked, so callers pass only windows that are still alive.
QWidget& WidgetOf(const AppWindow& window) {
  return *WindowTable::WidgetOf(window.Handle());
}

// The icon files asked for are read, and what was read has reached the window.
void SettleIcons() {
  // Waiting comes first so that every read has finished and posted its result; sending posted
  // events afterwards delivers those results on this thread before the test looks at the icon. In
  // the other order, a result posted after the send would still be queued.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::sendPostedEvents();
}

// A new window is a hidden Qt::Tool top-level widget with a non-empty handle. Each window gets its
// own handle, and the table forgets a handle once its window is destroyed while the others stay
// known.
TEST(AppWindowTest, MadeHiddenAndOutOfTheSwitchersUnderAHandleOfItsOwn) {
  AppWindow window;
  EXPECT_FALSE(window.IsVisible());
  ASSERT_NE(window.Handle(), WindowHandle{});
  EXPECT_TRUE(WidgetOf(window).isWindow());
  EXPECT_TRUE(WidgetOf(window).windowFlags().testFlag(Qt::Tool));

  window.SetTitle(QStringLiteral("Mossquill"));
  EXPECT_EQ(window.Title(), "Mossquill");
  window.Show();
  EXPECT_TRUE(window.IsVisible());
  window.Hide();
  EXPECT_FALSE(window.IsVisible());

  // ended is declared outside the inner scope so that the handle can still be checked after its
  // window is gone.
  WindowHandle ended{};
  {
    AppWindow gone;
    ended = gone.Handle();
    EXPECT_NE(ended, window.Handle());
    EXPECT_TRUE(WindowTable::IsWindow(ended));
  }
  EXPECT_FALSE(WindowTable::IsWindow(ended)) << "the handle ends with its window";
  EXPECT_TRUE(WindowTable::IsWindow(window.Handle()));
}

TEST(AppWindowTest, MovesAndSizesByItsBounds) {
  AppWindow window;
  window.MoveAndResize(QRect(100, 50, 640, 480));
  EXPECT_EQ(window.Bounds(), QRect(100, 50, 640, 480));
  // A negative x is kept as given, so the window may sit partly left of the origin.
  window.Move(QPoint(-300, 20));
  EXPECT_EQ(window.Bounds(), QRect(-300, 20, 640, 480)) << "a move keeps the size";
  window.Resize(QSize(800, 600));
  EXPECT_EQ(window.Bounds(), QRect(-300, 20, 800, 600)) << "a resize keeps the place";
  window.Show(false);
  // Bounds set while the window is shown apply just as they do while it is hidden.
  window.MoveAndResize(QRect(10, 20, 300, 200));
  EXPECT_EQ(window.Bounds(), QRect(10, 20, 300, 200));
  window.Hide();
}

TEST(AppWindowTest, IconComesFromAFileThatIsThere) {
  Tests::TempFolder folder;
  const QString file = QString::fromStdString((folder / "icon.png").string());
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::darkGreen);
  ASSERT_TRUE(image.save(file, "PNG"));
  const QString notImage = QString::fromStdString((folder / "notes.ico").string());
  QFile text(notImage);
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not an icon");
  text.close();
  const QString missing = QString::fromStdString((folder / "missing.ico").string());

  AppWindow window;
  QWidget& widget = WidgetOf(window);
  // Both bad paths are asked for before settling, so both reads are in flight together.
  window.SetIcon(missing);
  window.SetIcon(notImage);
  SettleIcons();
  EXPECT_TRUE(widget.windowIcon().isNull()) << "nothing readable, no icon";

  window.SetIcon(file);
  SettleIcons();
  ASSERT_FALSE(widget.windowIcon().isNull());
  // Sampling the middle pixel of a 32x32 pixmap checks which file was read, not only that some
  // icon exists.
  EXPECT_EQ(widget.windowIcon().pixmap(QSize(32, 32)).toImage().pixelColor(16, 16), QColor(Qt::darkGreen));

  window.SetIcon(missing);
  window.SetIcon(notImage);
  SettleIcons();
  EXPECT_FALSE(widget.windowIcon().isNull()) << "a missing or unreadable file changes nothing";

  // Two asked at once: the latter is the icon, whichever is read first.
  const QString other = QString::fromStdString((folder / "other.png").string());
  image.fill(Qt::darkRed);
  ASSERT_TRUE(image.save(other, "PNG"));
  // Distinct colours let the sampled pixel show which of the two requests was applied.
  window.SetIcon(other);
  window.SetIcon(file);
  SettleIcons();
  EXPECT_EQ(widget.windowIcon().pixmap(QSize(32, 32)).toImage().pixelColor(16, 16), QColor(Qt::darkGreen));
}

// An icon still being read when its window ends is dropped with the window.
TEST(AppWindowTest, AnIconReadAfterItsWindowEndedIsDropped) {
  Tests::TempFolder folder;
  const QString file = QString::fromStdString((folder / "icon.png").string());
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::darkGreen);
  ASSERT_TRUE(image.save(file, "PNG"));
  // Each of the five rounds destroys the window right after asking for its icon, so the read can
  // still be running when its window ends; SettleIcons then delivers a result that has no window
  // to reach.
  for (int round = 0; round < 5; ++round) {
    auto window = std::make_unique<AppWindow>();
    window->SetIcon(file);
    window.reset();
    SettleIcons();
  }
  // A window that stays still gets its icon.
  AppWindow window;
  window.SetIcon(file);
  SettleIcons();
  // This shows that reads still work after the dropped ones, so the rounds did not pass merely
  // because no icon was ever applied.
  EXPECT_FALSE(WidgetOf(window).windowIcon().isNull());
}

// Layers across the top are their owner's, who may end them before the window or leave them to end with
// it; the window watches none of them while they go, and keeps laying out those that stay.
TEST(AppWindowTest, TopLayersEndBeforeOrWithTheWindow) {
  // Each of three rounds builds a new window with title-bar content, resizing and a
  // FirstFramePainted listener, so the window also watches the whole program's events while its
  // layers come and go.
  for (int round = 0; round < 3; ++round) {
    auto window = std::make_unique<AppWindow>();
    window->SetExtendsContentIntoTitleBar(true);
    window->SetResizable(true);
    QObject::connect(window.get(), &AppWindow::FirstFramePainted, [] {});
    // early is a raw pointer that the test deletes itself; stays is a QPointer, so the test can
    // see it become null when the window destroys it.
    auto* early = new QWidget();
    QPointer<QWidget> stays = new QWidget();
    early->resize(10, 20);
    stays->resize(10, 30);
    window->AddTopLayer(*early);
    window->AddTopLayer(*stays);
    window->ResizeClient(QSize(300, 200));
    window->Show(false);
    // Once laid out, the layer takes the client width of 300 instead of the 10 it was created
    // with.
    ASSERT_TRUE(PumpUntil([&] { return stays->isVisible() && stays->width() == 300; }));
    // Deleting early while the window lives must not leave the window touching it on later
    // layouts.
    delete early;
    window->ResizeClient(QSize(320, 200));
    EXPECT_TRUE(PumpUntil([&] { return stays->width() == 320; })) << "the layer left stays laid out";
    window.reset();
    EXPECT_TRUE(stays.isNull()) << "a layer left on the window ends with it";
  }
}

// Setting content reparents its widget into the window's widget, and once laid out that widget
// fills the 400x300 client area.
TEST(AppWindowTest, ContentFillsTheWindow) {
  AppWindow window;
  WebViewControl content;
  window.SetContent(content);
  window.MoveAndResize(QRect(0, 0, 400, 300));
  window.Show(false);
  EXPECT_EQ(content.Widget()->window(), &WidgetOf(window));
  EXPECT_TRUE(PumpUntil([&] { return content.Widget()->size() == QSize(400, 300); }));
  window.Hide();
}

TEST(AppWindowTest, TheFirstFrameOfEachShowingIsAnnounced) {
  QWidget other;
  other.resize(100, 100);
  other.show();
  // A second window is shown and exposed first, so that its repaint is a real paint the window
  // could wrongly count.
  ASSERT_TRUE(PumpUntil([&] { return other.windowHandle() && other.windowHandle()->isExposed(); }));

  AppWindow window;
  WebViewControl content;
  window.SetContent(content);
  window.MoveAndResize(QRect(0, 0, 400, 300));
  int frames = 0;
  QObject::connect(&window, &AppWindow::FirstFramePainted, [&] { ++frames; });

  window.Show();
  // repaint paints synchronously, so frames can be checked right away without pumping.
  other.repaint();
  EXPECT_EQ(frames, 0) << "another window's paint";
  ASSERT_TRUE(PumpUntil([&] { return frames == 1; }));
  // A forced repaint of the window's own widget after the first frame must not be counted again.
  WidgetOf(window).repaint();
  EXPECT_EQ(frames, 1) << "only the first frame";

  window.Hide();
  // Hiding and showing again starts a new showing, whose first frame is announced once more.
  window.Show(false);
  ASSERT_TRUE(PumpUntil([&] { return frames == 2; })) << "the next showing's";
  window.Hide();
}

// A widget of the content's own that takes the presses it gets, as the page's widgets do: nothing of them
// reaches the window's widget.
class TakesPresses : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Accepting the press stops it from propagating to parent widgets, so the window's widget never
  // receives it.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// The first frame and the presses are both watched on the whole program (the content's own widgets tell the
// window nothing); the end of the one watch must not end the other.
TEST(AppWindowTest, PressesInTheContentAreStillSeenAfterEachFirstFrame) {
  // Over two showings, each of which ends a first-frame watch, the test clicks in the middle and
  // at the left edge of content that swallows presses.
  AppWindow window;
  WebViewControl content;
  window.SetContent(content);
  TakesPresses page(content.Widget());
  window.SetExtendsContentIntoTitleBar(true);
  window.SetResizable(true);
  window.MoveAndResize(QRect(0, 0, 400, 300));
  int frames = 0;
  QObject::connect(&window, &AppWindow::FirstFramePainted, [&] { ++frames; });
  std::vector<QPointF> presses;
  QObject::connect(&window, &AppWindow::PointerPressed, [&](QPointF point) { presses.push_back(point); });

  for (int showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE(showing);
    presses.clear();
    const int before = frames;
    window.Show();
    ASSERT_TRUE(PumpUntil([&] { return frames > before; }));
    // The page is sized to cover the content only after the first frame, so that both clicks land
    // on it.
    page.setGeometry(content.Widget()->rect());
    page.show();
    // Both points resolve to the page, so neither click reaches the window's widget directly.
    ASSERT_EQ(WidgetOf(window).childAt(200, 150), &page);
    ASSERT_EQ(WidgetOf(window).childAt(1, 150), &page);
    // Resizes are counted from the value before the clicks, so each showing checks only its own
    // clicks.
    const int resizes = window.SystemResizesStarted();
    window.ClickForTests(QPointF(200, 150));
    window.ClickForTests(QPointF(1, 150));
    // Both presses are reported with their points, the edge one included, yet only the edge click
    // starts a resize.
    EXPECT_EQ(presses, (std::vector<QPointF>{QPointF(200, 150), QPointF(1, 150)}));
    EXPECT_EQ(window.SystemResizesStarted(), resizes + 1) << "the edge still resizes";
    window.Hide();
  }
}

TEST(AppWindowTest, ActivationAndClosingAreAnnounced) {
  AppWindow window;
  std::vector<WindowActivationState> states;
  QObject::connect(&window, &AppWindow::Activated,
                   [&](WindowActivationState state) { states.push_back(state); });
  int asked = 0;
  bool cancel = true;
  QObject::connect(&window, &AppWindow::Closing, [&](WindowClosingArgs& args) {
    ++asked;
    // Cancel is read from the captured flag on each close, so the same handler first refuses the
    // close and then allows it.
    args.Cancel = cancel;
  });

  window.Show();
  window.Activate();
  ASSERT_TRUE(PumpUntil([&] { return !states.empty(); }));
  EXPECT_EQ(states.back(), WindowActivationState::CodeActivated);
  EXPECT_TRUE(WidgetOf(window).isActiveWindow());

  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return states.back() == WindowActivationState::Deactivated; }));

  // QWidget::close returns false when the close is refused, and the window stays visible.
  EXPECT_FALSE(WidgetOf(window).close());
  EXPECT_TRUE(window.IsVisible());
  cancel = false;
  EXPECT_TRUE(WidgetOf(window).close());
  EXPECT_FALSE(window.IsVisible());
  // Both close attempts reached the handler, the refused one and the allowed one, which gives 2.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(WindowClosingArgs{true}.ToString(), "WindowClosingArgs { Cancel = true }");
}

}  // namespace
}  // namespace Mossquill
