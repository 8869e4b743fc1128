/*
 * Exercises the panel window against staged displays and stored settings: its computed size and
 * place for each work area and DPI, which stored place strings are accepted, how saving writes the
 * place and refuses off-screen spots, the band acting as a frameless title bar, and the closing
 * and activation signals. Before each test the fixture clears the stored place and stages one 1920
 * by 1040 display, so each panel starts from the computed place unless a test writes one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QWidget>
#include <clocale>
#include <locale>
#include <memory>

#include "Base/AppModel.h"
#include "Base/Settings.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/DisplayArea.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/Windowing/WindowTable.h"
#include "Support.h"
#include "Web/PanelBand.h"
#include "Web/PanelWindow.h"

// Bounds in failures as numbers, not bytes.
QT_BEGIN_NAMESPACE
static void PrintTo(const QRect& rect, std::ostream* out) {
  *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}
QT_END_NAMESPACE

namespace Mossquill {
namespace {

using Tests::WaitUntil;

// The panel is placed within the work area; the second overload uses one rectangle as both outer
// bounds and work area.
DisplayArea Display(QRect outer, QRect work, std::uint32_t dpi = 96) {
  return {outer, work, dpi};
}
DisplayArea Display(QRect area, std::uint32_t dpi = 96) {
  return {area, area, dpi};
}

class PanelWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::Set(PanelWindow::PlaceKey, std::nullopt);
    Stage({Display(QRect(0, 0, 1920, 1040))});
  }
  void TearDown() override { DisplayAreas::StageForTests(std::nullopt); }

  static void Stage(std::vector<DisplayArea> displays) { DisplayAreas::StageForTests(std::move(displays)); }
  static std::optional<std::string> Stored() { return Settings::Get(PanelWindow::PlaceKey); }
  // The window's widget, where a test acts as the system or the user would.
  static QWidget& WidgetOf(const PanelWindow& panel) { return *WindowTable::WidgetOf(panel.Handle()); }
};

TEST_F(PanelWindowTest, SizeAndPlaceFollowTheWorkAreaAndScale) {
  struct Case {
    const char* Name;
    DisplayArea Area;
    QRect Expected;
  };
  // The expected rectangles fit 1040 by 720 scaled by DPI over 96, capped at 80 % of the work
  // area, centred across with 40 % of the spare height above: at 144 DPI the width 1560 caps to
  // 1536, x is (1920 - 1536) / 2 = 192 and y is (1040 - 832) × 0.4 = 83.
  const Case cases[] = {
      {"full HD", Display(QRect(0, 0, 1920, 1040)), QRect(440, 128, 1040, 720)},
      {"panel at the top", Display(QRect(0, 0, 1920, 1080), QRect(0, 40, 1920, 1040)),
       QRect(440, 168, 1040, 720)},
      {"small", Display(QRect(0, 0, 1280, 680)), QRect(128, 54, 1024, 544)},
      {"144 DPI", Display(QRect(0, 0, 1920, 1040), 144), QRect(192, 83, 1536, 832)},
      {"192 DPI, tall", Display(QRect(0, 0, 2560, 2000), 192), QRect(256, 224, 2048, 1440)},
  };
  for (const auto& [name, area, expected] : cases) {
    SCOPED_TRACE(name);
    Stage({area});
    PanelWindow panel(AppModel::Shared());
    EXPECT_EQ(panel.ScreenBounds(), expected);
    EXPECT_FALSE(panel.Window().IsVisible()) << "made, not shown";
  }
}

TEST_F(PanelWindowTest, HoldsTheWebViewAndStaysOutOfTheSwitchers) {
  PanelWindow panel(AppModel::Shared());
  EXPECT_EQ(panel.Window().Title(), "Mossquill");
  EXPECT_TRUE(WidgetOf(panel).windowFlags().testFlag(Qt::Tool));
  EXPECT_EQ(panel.WebView().Widget()->window(), &WidgetOf(panel));
  EXPECT_NE(panel.Handle(), WindowHandle{});
}

TEST_F(PanelWindowTest, AStoredPlaceIsUsedWhenItIsUsableAndOnADisplay) {
  Stage({Display(QRect(0, 0, 1920, 1040)), Display(QRect(1920, 0, 1280, 1024))});
  const QRect computed(440, 128, 1040, 720);
  struct Case {
    std::string Stored;
    QRect Expected;
  };
  // Accepted are four whole numbers split by single spaces, each side at least 200, the rectangle
  // overlapping a display; an extra or missing field, a doubled or leading space, a value past 32
  // bits, other digits or a rectangle starting at the first display's bottom edge fall back to
  // computed, while surrounding tabs and a plus sign pass.
  const Case cases[] = {
      {"10 20 200 200", QRect(10, 20, 200, 200)},
      {"10 20 199 500", computed},
      {"10 20 500 199", computed},
      {"10 20 300 300 5", computed},
      {"10 20 300", computed},
      {"a b c d", computed},
      {"10  20 300 300", computed},
      {" 10 20 300 300", computed},
      {"\t10 20 +300 300\t", QRect(10, 20, 300, 300)},
      {"-100 -50 400 400", QRect(-100, -50, 400, 400)},
      {"2000 100 800 600", QRect(2000, 100, 800, 600)},
      {"1800 100 400 400", QRect(1800, 100, 400, 400)},
      {"3300 100 400 400", computed},
      {"10 1040 300 300", computed},
      {"10 20 2147483648 300", computed},
      {"\u0661\u0660 20 300 300", computed},
      {"1,000 20 300 300", computed},
      {"", computed},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored);
    Settings::Set(PanelWindow::PlaceKey, stored);
    PanelWindow panel(AppModel::Shared());
    EXPECT_EQ(panel.ScreenBounds(), expected);
  }
}

TEST_F(PanelWindowTest, SavePlaceWritesInvariantDigitsWhateverTheLocale) {
  // Both the global C++ locale and Qt's default are changed, and both restored before the
  // read-back, so the written digits can't come from either locale.
  const std::locale previous = std::locale::global(std::locale::classic());
  const QLocale previousQt;
  QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
  try {
    // The German locale may not be installed; then the constructor throws and the test goes on
    // with only Qt's locale changed.
    std::locale::global(std::locale("de_DE.UTF-8"));
  } catch (const std::runtime_error&) {
  }
  PanelWindow panel(AppModel::Shared());
  WidgetOf(panel).move(1234, -567);
  panel.SavePlace();
  EXPECT_EQ(Stored(), "1234 -567 1040 720");
  std::locale::global(previous);
  QLocale::setDefault(previousQt);

  // Read back as written: the next panel comes up there.
  Stage({Display(QRect(0, -1080, 1920, 1080)), Display(QRect(0, 0, 1920, 1040))});
  PanelWindow next(AppModel::Shared());
  EXPECT_EQ(next.ScreenBounds(), QRect(1234, -567, 1040, 720));
}

TEST_F(PanelWindowTest, OffScreenPlacesAreNeverStored) {
  PanelWindow panel(AppModel::Shared());
  panel.SavePlace();
  ASSERT_EQ(Stored(), "440 128 1040 720");

  panel.StartOffscreen();
  EXPECT_TRUE(panel.Window().IsVisible());
  // Off-screen showing moves the window to -32000, -32000 at the same size; saving there keeps the
  // earlier stored place.
  EXPECT_EQ(panel.ScreenBounds(), QRect(-32000, -32000, 1040, 720));
  panel.SavePlace();
  EXPECT_EQ(Stored(), "440 128 1040 720");

  // A second start keeps the place the first remembered.
  panel.StartOffscreen();
  panel.EndOffscreen();
  EXPECT_FALSE(panel.Window().IsVisible());
  EXPECT_FALSE(panel.IsOffscreen());
  // The end restores the place remembered by the first start, not the -32000 spot the second start
  // found the window at.
  EXPECT_EQ(panel.ScreenBounds(), QRect(440, 128, 1040, 720));

  // Without a start, an end changes nothing.
  panel.Window().Show();
  panel.EndOffscreen();
  EXPECT_TRUE(panel.Window().IsVisible());
  EXPECT_EQ(panel.ScreenBounds(), QRect(440, 128, 1040, 720));

  // Far left, but not off screen: kept.
  WidgetOf(panel).move(-9999, 10);
  panel.SavePlace();
  EXPECT_EQ(Stored(), "-9999 10 1040 720");
  // -10000 already counts as off screen while -9999 does not, so the previous value stays stored.
  WidgetOf(panel).move(-10000, 10);
  panel.SavePlace();
  EXPECT_EQ(Stored(), "-9999 10 1040 720");
  panel.Window().Hide();
}

// The band is the panel's title bar: no system frame, light captions, its buttons passed through once shown.
TEST_F(PanelWindowTest, TheBandIsTheTitleBar) {
  PanelWindow panel(AppModel::Shared());
  AppWindow& window = panel.Window();
  EXPECT_TRUE(window.ExtendsContentIntoTitleBar());
  EXPECT_TRUE(WidgetOf(panel).windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(window.RegionRects(NonClientRegionKind::Passthrough).empty()) << "worked out once shown";
  // Shown before the band's markup has loaded: the band is laid on the shown window when it has.
  window.Show();
  panel.LoadLayers();
  ASSERT_TRUE(WaitUntil([&] { return !window.RegionRects(NonClientRegionKind::Passthrough).empty(); }));
  EXPECT_EQ(window.TitleBar().Color(CaptionColor::ButtonForeground), QColor(22, 24, 27));
  const QRect through = window.RegionRects(NonClientRegionKind::Passthrough).at(0);
  // QRect::right is left + width - 1, so right + 1 is where the row ends, which must meet the
  // caption buttons' inset from the 1040-wide window's right edge.
  EXPECT_EQ(through.right() + 1, 1040 - window.TitleBar().RightInset());
  EXPECT_EQ(through.top(), 0);
}

TEST_F(PanelWindowTest, ClosingAsksFirst) {
  PanelWindow panel(AppModel::Shared());
  panel.Window().Show();
  int asked = 0;
  bool cancel = true;
  QObject::connect(&panel.Window(), &AppWindow::Closing, [&](WindowClosingArgs& args) {
    ++asked;
    args.Cancel = cancel;
  });
  // close() returns false when a Closing handler sets Cancel and the window stays shown; both
  // attempts reach the handler.
  EXPECT_FALSE(WidgetOf(panel).close());
  EXPECT_TRUE(panel.Window().IsVisible());
  cancel = false;
  EXPECT_TRUE(WidgetOf(panel).close());
  EXPECT_FALSE(panel.Window().IsVisible());
  EXPECT_EQ(asked, 2);
}

TEST_F(PanelWindowTest, ActivationChangesAreAnnounced) {
  PanelWindow panel(AppModel::Shared());
  std::vector<WindowActivationState> states;
  QObject::connect(&panel.Window(), &AppWindow::Activated,
                   [&](WindowActivationState state) { states.push_back(state); });
  panel.Window().Show();
  WidgetOf(panel).activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return !states.empty(); }));
  // Activation through activateWindow is reported as CodeActivated.
  EXPECT_EQ(states.back(), WindowActivationState::CodeActivated);

  QWidget other;
  other.show();
  other.activateWindow();
  // Showing and activating another top-level widget must end with Deactivated as the last state
  // reported.
  ASSERT_TRUE(WaitUntil([&] { return states.back() == WindowActivationState::Deactivated; }));
  panel.Window().Hide();
}

}  // namespace
}  // namespace Mossquill
