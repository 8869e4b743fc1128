/*
 * Tests how WindowStyle sizes, places, titles and themes an AppWindow around a QML view whose
 * height a test object drives. Each fixture test runs on one staged display with a 1920x1040 work
 * area and a staged system theme, and sees a QML file written to a temporary folder. The expected
 * values follow from the content height plus a 32-pixel title strip, scaled by dpi/96. Windows are
 * centred across the work area and placed 40 % of the free height down. The last test checks that
 * Theme resources switch colours when the requested theme changes.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <vector>

#include "Errors.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/DisplayArea.h"
#include "Platform/Views/MarkupView.h"
#include "Platform/Views/SystemTheme.h"
#include "Platform/Windowing/WindowTable.h"
#include "UI/Theme.h"
#include "UI/WindowFrame.h"
#include "UI/WindowStyle.h"

// These printers sit in Qt's namespace so googletest finds them by argument-dependent lookup and
// prints readable rects and colours when an EXPECT_EQ fails.
QT_BEGIN_NAMESPACE
static void PrintTo(const QRect& rect, std::ostream* out) {
  *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}
static void PrintTo(const QColor& color, std::ostream* out) {
  *out << color.name(QColor::HexArgb).toStdString();
}
QT_END_NAMESPACE

namespace Mossquill {
namespace {

// Polls done, letting Qt handle events for up to 20 ms between checks, and returns false once more
// than ms milliseconds have passed without success.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A view whose natural height the test sets.
class StagedView : public QObject {
  Q_OBJECT
  Q_PROPERTY(double Height READ Height NOTIFY HeightChanged)

 public:
  // Exposed as a QML property with a notify signal, so the view's implicitHeight binding re-reads
  // it on every SetHeight.
  double Height() const { return height_; }
  void SetHeight(double height) {
    height_ = height;
    // Emits even when the value has not changed.
    Q_EMIT HeightChanged();
  }

 Q_SIGNALS:
  void HeightChanged();

 private:
  double height_ = 0;
};

class WindowStyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    QFile file(folder_.filePath("StagedView.qml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The view binds its natural height to the model and its colour to the theme, so both sizing
    // and dark drawing can be observed.
    file.write(
        "import QtQuick\nRectangle { implicitHeight: model.Height; color: theme.dark ? '#2b2c2f' : "
        "'#ffffff' }\n");
    file.close();
    // Every test starts on a single 96-dpi display with a light desktop unless it stages
    // otherwise.
    Stage(96);
    SystemTheme::Shared().StageForTests(ElementTheme::Light);
  }
  void TearDown() override {
    // Clears the staged display and theme so later tests see the real ones.
    DisplayAreas::StageForTests(std::nullopt);
    SystemTheme::Shared().StageForTests(std::nullopt);
  }

  static void Stage(std::uint32_t dpi, QRect work = QRect(0, 0, 1920, 1040)) {
    DisplayAreas::StageForTests(std::vector<DisplayArea>{{work, work, dpi}});
  }
  WindowView View(StagedView& model) const {
    return {QUrl::fromLocalFile(folder_.filePath("StagedView.qml")), &model};
  }
  // Dressed and shown: fitted at the frame's first load.
  WindowFrame& Dress(AppWindow& window, StagedView& model, double width = 440) {
    WindowFrame& frame = WindowStyle::Apply(window, QStringLiteral("Settings"), View(model), width, false);
    window.Show();
    // The fit happens when the frame first loads, so this waits for the markup to show and then
    // handles events once more so the new bounds are applied.
    EXPECT_TRUE(WaitUntil([&] { return frame.Markup().IsVisible(); }));
    QCoreApplication::processEvents();
    return frame;
  }

  QTemporaryDir folder_;
};

TEST_F(WindowStyleTest, FitsTheContentAndCentresItAtEachScale) {
  struct Case {
    std::uint32_t Dpi;
    QRect Expected;
  };
  // A 440-wide window with a view 400.2 high: 401 + 32 device-independent pixels of client area.
  const Case cases[] = {
      {96, QRect(740, 242, 440, 433)},   // 40 % of the free 607 above it
      {120, QRect(685, 199, 550, 541)},  // 541.25
      {144, QRect(630, 156, 660, 650)},  // 649.5 rounds to the even 650
  };
  // At 120 dpi the scale is 1.25: 440 becomes 550 and 433 becomes 541.25, giving 541. x is (1920 -
  // 550) / 2 = 685, and y is 40 % of 1040 - 541 = 499, which is 199.6, expected as 199. At 96 dpi,
  // 242.8 is likewise expected as 242.
  for (const auto& c : cases) {
    Stage(c.Dpi);
    StagedView model;
    model.SetHeight(400.2);
    AppWindow window;
    Dress(window, model);
    EXPECT_EQ(window.Bounds(), c.Expected) << c.Dpi;
    EXPECT_EQ(window.ClientSize(), c.Expected.size()) << c.Dpi;
  }
}

TEST_F(WindowStyleTest, ProvisionalSizeUntilTheContentIsMeasured) {
  Stage(144);
  StagedView model;  // nothing to measure yet
  AppWindow window;
  WindowStyle::Apply(window, QStringLiteral("About"), View(model), 440, false);
  // With no height yet, 440x560 scales by 1.5 to 660x840. x is (1920 - 660) / 2 = 630, and y is 40
  // % of the free 200, which is 80.
  EXPECT_EQ(window.Bounds(), QRect(630, 80, 660, 840)) << "440 x 560, centred";
  EXPECT_EQ(window.Title(), QStringLiteral("About"));
  EXPECT_TRUE(window.ExtendsContentIntoTitleBar());
  EXPECT_EQ(window.TitleBar().PreferredHeightOption(), TitleBarHeightOption::Standard);
}

TEST_F(WindowStyleTest, ALaterHeightResizesWithoutMovingAndTheWorkAreaCapsIt) {
  StagedView model;
  model.SetHeight(400.2);
  AppWindow window;
  Dress(window, model);
  ASSERT_EQ(window.Bounds(), QRect(740, 242, 440, 433));
  // Later resizes must keep this user-chosen position.
  window.Move(QPoint(100, 50));  // the user moved it

  model.SetHeight(300);
  // 300 + 32 = 332 high, at the moved position.
  EXPECT_EQ(window.Bounds(), QRect(100, 50, 440, 332));
  model.SetHeight(5000);
  EXPECT_EQ(window.Bounds(), QRect(100, 50, 440, 936)) << "90 % of the 1040-high work area";

  Stage(144);
  model.SetHeight(4999);
  // At 144 dpi the width scales to 660 while the height stays capped at 936.
  EXPECT_EQ(window.ClientSize(), QSize(660, 936)) << "capped in device-independent pixels, then scaled";
}

TEST_F(WindowStyleTest, ADpiThatReadsZeroCountsAsOne) {
  Stage(0);
  StagedView model;
  model.SetHeight(100);
  AppWindow window;
  Dress(window, model, 300);
  // With a scale of 1: 300 wide and 100 + 32 = 132 high.
  EXPECT_EQ(window.ClientSize(), QSize(300, 132));
}

TEST_F(WindowStyleTest, CloseFindsTheWindowByItsView) {
  StagedView model, stranger;
  model.SetHeight(100);
  AppWindow window;
  Dress(window, model);
  int closed = 0;
  QObject::connect(&window, &AppWindow::Closed, [&] { ++closed; });
  // Close matches by the view object, so an unrelated object closes nothing.
  WindowStyle::Close(&stranger);
  EXPECT_TRUE(window.IsVisible());
  EXPECT_EQ(closed, 0);
  WindowStyle::Close(&model);
  EXPECT_FALSE(window.IsVisible());
  EXPECT_EQ(closed, 1);
}

TEST_F(WindowStyleTest, TheFrameShowsTitleIconAndView) {
  StagedView model;
  model.SetHeight(120);
  AppWindow window;
  WindowFrame& frame = Dress(window, model);
  EXPECT_EQ(frame.Markup().Find("Title")->property("text").toString(), QStringLiteral("Settings"));
  EXPECT_EQ(frame.ViewPart().DesiredHeight(), 120);
  const QRectF drag = frame.Markup().BoundsOf("DragArea");
  EXPECT_EQ(drag.height(), 32);
  // The strip moves the window; the view below it does not.
  window.ClickForTests(QPointF(120, 16));
  window.ClickForTests(QPointF(120, 80));
  EXPECT_EQ(window.SystemMovesStarted(), 1);
}

TEST_F(WindowStyleTest, CaptionColoursFollowTheThemeAndItsChanges) {
  struct Expected {
    QColor Foreground, Inactive, Hover, Pressed;
  };
  const Expected light{QColor(22, 24, 27), QColor(138, 133, 123), QColor(0, 0, 0, 15), QColor(0, 0, 0, 10)};
  const Expected dark{QColor(244, 242, 238), QColor(138, 135, 128), QColor(255, 255, 255, 20),
                      QColor(255, 255, 255, 11)};
  const auto check = [](AppWindowTitleBar& bar, const Expected& e, const char* what) {
    EXPECT_EQ(bar.Color(CaptionColor::ButtonBackground), QColor(Qt::transparent)) << what;
    EXPECT_EQ(bar.Color(CaptionColor::ButtonInactiveBackground), QColor(Qt::transparent)) << what;
    EXPECT_EQ(bar.Color(CaptionColor::ButtonForeground), e.Foreground) << what;
    EXPECT_EQ(bar.Color(CaptionColor::ButtonHoverForeground), e.Foreground) << what;
    EXPECT_EQ(bar.Color(CaptionColor::ButtonPressedForeground), e.Foreground) << what;
    EXPECT_EQ(bar.Color(CaptionColor::ButtonInactiveForeground), e.Inactive) << what;
    EXPECT_EQ(bar.Color(CaptionColor::ButtonHoverBackground), e.Hover) << what;
    EXPECT_EQ(bar.Color(CaptionColor::ButtonPressedBackground), e.Pressed) << what;
  };
  AppWindow bare;
  // Paint can be used on a title bar that has no frame; Default is painted the same as Light.
  WindowStyle::Paint(bare.TitleBar(), ElementTheme::Dark);
  check(bare.TitleBar(), dark, "dark");
  WindowStyle::Paint(bare.TitleBar(), ElementTheme::Default);
  check(bare.TitleBar(), light, "default counts as light");

  StagedView model;
  model.SetHeight(200);
  AppWindow window;
  WindowFrame& frame = Dress(window, model);
  check(window.TitleBar(), light, "dressed in the light desktop");
  auto* widget = WindowTable::WidgetOf(window.Handle());
  const QImage before = widget->grab().toImage();

  // A desktop theme change while the window is open must repaint both the caption buttons and the
  // frame's markup.
  SystemTheme::Shared().StageForTests(ElementTheme::Dark);  // the desktop turns dark with the window open
  check(window.TitleBar(), dark, "repainted");
  EXPECT_TRUE(frame.Markup().Theme().Dark());
  QImage after;
  ASSERT_TRUE(WaitUntil([&] {
    after = widget->grab().toImage();
    // Polls the grabbed frame until a corner pixel turns dark, since the redraw happens
    // asynchronously.
    return after.pixelColor(5, 5).lightness() < 100;
  })) << "the frame draws dark";
  EXPECT_GT(before.pixelColor(5, 5).lightness(), 200);

  const QString shots = qEnvironmentVariable("MOSSQUILL_CHROME_SHOTS");
  // When the variable names a folder, the light and dark grabs are saved there as images.
  if (!shots.isEmpty()) {
    before.save(shots + "/window-frame-light.png", "PNG");
    after.save(shots + "/window-frame-dark.png", "PNG");
  }
}

TEST(ThemeTest, TheSharedResourcesFollowTheTheme) {
  Theme theme;
  QObject* text = theme.Resource(Theme::TextBrush);
  QObject* keycap = theme.Resource(Theme::KeycapStyle);
  ASSERT_NE(keycap, nullptr);
  EXPECT_GT(keycap->property("borderWidth").toDouble(), 0);
  theme.Scope().SetRequested(ElementTheme::Light);
  EXPECT_EQ(text->property("color").value<QColor>(), QColor("#16181b"));
  const QColor lightCap = keycap->property("background").value<QColor>();
  theme.Scope().SetRequested(ElementTheme::Dark);
  EXPECT_EQ(text->property("color").value<QColor>(), QColor("#f4f2ee"));
  EXPECT_NE(keycap->property("background").value<QColor>(), lightCap);
  // An unknown resource key throws rather than returning null.
  EXPECT_THROW(theme.Resource("MqNothing"), Core::FormatError);
}

}  // namespace
}  // namespace Mossquill

#include "WindowStyleTests.moc"
