/*
 * Tests three things: how the system theme is decided from the portal's scheme number and from the
 * registry, how desktop theme changes reach theme scopes, and how an AppWindow with content in its
 * title bar draws its captions, closes and resizes from its edges. Clicks go through
 * ClickForTests, and cursor moves are sent straight to the window's widget, which is found through
 * the window table. The window counts the system moves and resizes it starts, which is what the
 * edge checks read.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <optional>
#include <vector>

#include "Platform/Views/AppWindow.h"
#include "Platform/Views/SystemTheme.h"
#include "Platform/Windowing/Registry.h"
#include "Platform/Windowing/WindowTable.h"

namespace Mossquill {
namespace {

TEST(SystemTheme, ThePortalsSchemeStatesAPreferenceOrNone) {
  // Scheme 1 is Dark and 2 is Light; 0 and any other number, such as 7, give no preference.
  EXPECT_EQ(SystemTheme::FromColorScheme(1), ElementTheme::Dark);
  EXPECT_EQ(SystemTheme::FromColorScheme(2), ElementTheme::Light);
  EXPECT_EQ(SystemTheme::FromColorScheme(0), std::nullopt);
  EXPECT_EQ(SystemTheme::FromColorScheme(7), std::nullopt);
}

// Only a DWORD holding 0 is Dark; an absent value, a DWORD of 1 and even the string "0" are all
// Light.
TEST(SystemTheme, TheRegistryIsDarkOnlyForTheNumberZero) {
  struct Case {
    std::optional<RegistryValue> Value;
    ElementTheme Expected;
  };
  const Case cases[] = {
      {std::nullopt, ElementTheme::Light},
      {RegistryValue::FromDWord(0), ElementTheme::Dark},
      {RegistryValue::FromDWord(1), ElementTheme::Light},
      {RegistryValue::FromString("0"), ElementTheme::Light},
  };
  for (const auto& c : cases) {
    // The key is created again for each case, and the value is removed after the loop so that
    // later tests see no stored choice.
    auto key = Registry::CreateKey(SystemTheme::PersonalizeKey);
    if (c.Value) {
      key.SetValue(SystemTheme::AppsValue, *c.Value);
    } else {
      key.DeleteValue(SystemTheme::AppsValue);
    }
    EXPECT_EQ(SystemTheme::FromRegistry(), c.Expected) << (c.Value ? c.Value->ToString() : "absent");
  }
  Registry::CreateKey(SystemTheme::PersonalizeKey).DeleteValue(SystemTheme::AppsValue);
}

TEST(SystemTheme, AChangeReachesEveryScopeThatFollowsTheDesktopOnce) {
  auto& desktop = SystemTheme::Shared();
  // The desktop is staged to Light before the scopes exist, and staged back to nullopt at the end
  // so that later tests see no staged theme.
  desktop.StageForTests(ElementTheme::Light);
  ThemeScope following, fixed;
  // fixed requests Light itself, so desktop changes never reach it.
  fixed.SetRequested(ElementTheme::Light);
  std::vector<ElementTheme> seen, seenFixed;
  QObject::connect(&following, &ThemeScope::ActualChanged,
                   [&](ElementTheme theme) { seen.push_back(theme); });
  QObject::connect(&fixed, &ThemeScope::ActualChanged,
                   [&](ElementTheme theme) { seenFixed.push_back(theme); });
  EXPECT_FALSE(following.Dark());

  desktop.StageForTests(ElementTheme::Dark);
  // Staging Dark twice reports a single change, so seen ends as just Dark and then Light.
  desktop.StageForTests(ElementTheme::Dark);
  EXPECT_TRUE(following.Dark());
  EXPECT_FALSE(fixed.Dark());
  desktop.StageForTests(ElementTheme::Light);
  EXPECT_EQ(seen, (std::vector<ElementTheme>{ElementTheme::Dark, ElementTheme::Light}));
  EXPECT_TRUE(seenFixed.empty());
  desktop.StageForTests(std::nullopt);
}

TEST(TitleBar, ContentIntoTheTitleBarDrawsCaptionsThatCloseAsTheUserDoes) {
  AppWindow window;
  // Before content extends into the title bar, the system draws the frame and there is no caption
  // inset.
  EXPECT_EQ(window.TitleBar().RightInset(), 0) << "the system's frame";
  window.SetExtendsContentIntoTitleBar(true);
  window.MoveAndResize(QRect(0, 0, 400, 300));
  window.Show();
  QWidget* widget = WindowTable::WidgetOf(window.Handle());
  EXPECT_TRUE(widget->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(widget->windowFlags().testFlag(Qt::Tool)) << "still out of the switchers";
  // The inset and height are the standard sizes multiplied by the rasterization scale and rounded
  // to the nearest pixel.
  const double scale = window.RasterizationScale();
  EXPECT_EQ(window.TitleBar().RightInset(), std::lround(AppWindowTitleBar::CaptionButtonWidth * scale));
  EXPECT_EQ(window.TitleBar().Height(), std::lround(AppWindowTitleBar::StandardHeight * scale));
  // No caption colours set yet: the window's own background behind the close glyph, not a black box.
  const QImage drawn = widget->grab().toImage();
  // The pixel 3 px in from the top-right corner falls inside the close caption.
  EXPECT_EQ(drawn.pixelColor(drawn.width() - 3, 3), QColor(Qt::white));

  int asked = 0;
  QObject::connect(&window, &AppWindow::Closing, [&](WindowClosingArgs& args) {
    ++asked;
    args.Cancel = true;
  });
  // The point (390, 10) lies in the close caption at the right of the title bar. The click asks
  // Closing, which cancels it, so the window stays visible.
  window.ClickForTests(QPointF(400 - 10, 10));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(window.IsVisible());
  // A click in the middle of the client area asks nothing.
  window.ClickForTests(QPointF(200, 150));
  EXPECT_EQ(asked, 1);

  int closed = 0;
  QObject::connect(&window, &AppWindow::Closed, [&] { ++closed; });
  // Closed still fires once, and the window hides.
  window.Close();
  EXPECT_EQ(asked, 1) << "the program's close asks nobody";
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(window.IsVisible());
}

// While the window is not resizable, a click on the left edge starts no resize. Once it is
// resizable, the left edge and the bottom edge at y 299 each start one and the centre starts none,
// which gives 2.
TEST(TitleBar, EdgesResizeOnlyAResizableWindow) {
  AppWindow window;
  window.SetExtendsContentIntoTitleBar(true);
  window.MoveAndResize(QRect(0, 0, 400, 300));
  window.Show();
  window.ClickForTests(QPointF(1, 150));
  EXPECT_EQ(window.SystemResizesStarted(), 0);
  window.SetResizable(true);
  window.ClickForTests(QPointF(1, 150));
  window.ClickForTests(QPointF(200, 299));
  window.ClickForTests(QPointF(200, 150));
  EXPECT_EQ(window.SystemResizesStarted(), 2);
  EXPECT_EQ(window.SystemMovesStarted(), 0) << "no drag area was given";

  // Over an edge the resize cursor shows, and it goes again away from the edges.
  QWidget* widget = WindowTable::WidgetOf(window.Handle());
  // Builds and sends a move event with no buttons pressed, whose global position is mapped from
  // the widget point.
  const auto move = [&](QPointF point) {
    QMouseEvent event(QEvent::MouseMove, point, widget->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
  };
  // On a window 400 wide, x 398 is on the right edge and gives the horizontal resize cursor, while
  // (1, 298) is the bottom-left corner and gives the diagonal one.
  move(QPointF(398, 150));
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeHorCursor);
  move(QPointF(1, 298));
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeBDiagCursor);
  move(QPointF(200, 150));
  // Away from the edges the override cursor is removed entirely, not just set back to an arrow.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace Mossquill
