// The page overlay as the panel holds it: over the web view, taking the clicks only while it covers the
// page, drawn off screen in each state, light and dark. The pictures go to MOSSQUILL_OVERLAY_SHOTS (a
// folder), else to the temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QWidget>
#include <chrono>
#include <functional>

#include "Base/AppModel.h"
#include "Platform/Views/DisplayArea.h"
#include "Platform/Views/MarkupView.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/Windowing/WindowTable.h"
#include "Support.h"
#include "Web/PageOverlay.h"
#include "Web/PanelWindow.h"

namespace Mossquill {
namespace {

using namespace std::chrono_literals;

// Every test here drives the one shared model, so Reset puts each field the overlay reads back to
// a loading, online, hidden state before and after each test; otherwise a failed or offline page
// would carry into the next test.
class PanelOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One 1920 by 1040 work area at 96 DPI, so the panel comes up unscaled at 1040 by 720, the
    // size the loading shot asserts.
    DisplayAreas::StageForTests(
        std::vector<DisplayArea>{{QRect(0, 0, 1920, 1040), QRect(0, 0, 1920, 1040), 96}});
    Reset();
  }
  void TearDown() override {
    Reset();
    DisplayAreas::StageForTests(std::nullopt);
  }
  static void Reset() {
    AppModel& model = AppModel::Shared();
    model.SetPage(PageState::Loading);
    model.SetReloading(false);
    model.SetOnline(true);
    model.SetNextRetry(std::nullopt);
    model.SetFailureMessage(std::nullopt);
    model.SetLoadError(std::nullopt);
    model.SetWindowVisible(false);
  }

  static QWidget& WidgetOf(const PanelWindow& panel) { return *WindowTable::WidgetOf(panel.Handle()); }

  // The whole panel once it shows what drawn looks for: the overlay draws a change on a later turn.
  static QImage Shot(PanelWindow& panel, const std::function<bool(const QImage&)>& drawn) {
    QImage image;
    // The wait's result is ignored: if drawn never holds within five seconds, the last grab is
    // returned and the caller's own expectations report the failure.
    Tests::WaitUntil(
        [&] {
          // Converted to one 32-bit format so exact colour matches against the skeleton inks don't
          // depend on the format the grab came in.
          image = WidgetOf(panel).grab().toImage().convertToFormat(QImage::Format_RGB32);
          return drawn(image);
        },
        5s);
    return image;
  }

  static QString ShotFile(const QString& name) {
    // The temporary folder is used only when the variable is unset; mkpath's result isn't checked,
    // so an unwritable folder shows up as a failed save.
    const QString folder = qEnvironmentVariable("MOSSQUILL_OVERLAY_SHOTS", QDir::tempPath());
    QDir().mkpath(folder);
    return QDir(folder).filePath(name + ".png");
  }

  // Visits every pixel, about 750,000 for a 1040 by 720 shot, and runs again on each poll inside
  // Shot.
  static int Count(const QImage& image, const std::function<bool(QColor)>& match) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (match(image.pixelColor(x, y))) ++count;
    return count;
  }

  // Red, green and blue must each lie within by, and alpha is ignored, so slightly blended pixels
  // still match.
  static bool Near(QColor a, QColor b, int by) {
    return std::abs(a.red() - b.red()) <= by && std::abs(a.green() - b.green()) <= by &&
           std::abs(a.blue() - b.blue()) <= by;
  }

  // The colour inside the card, just within its corner.
  static QColor CardFace(PanelWindow& panel, const QImage& image) {
    auto* card = qobject_cast<QQuickItem*>(panel.Overlay().View().Find("Card"));
    const QPointF corner = card->mapToScene(QPointF(6, card->height() / 2));
    return image.pixelColor(corner.toPoint());
  }
};

TEST_F(PanelOverlayTest, TheOverlayLiesOverThePageAndTakesItsClicksOnlyWhileCovering) {
  PanelWindow panel(AppModel::Shared());
  panel.StartOffscreen();
  QWidget& window = WidgetOf(panel);
  auto* overlay = static_cast<QWidget*>(panel.Overlay().View().Widget());
  ASSERT_EQ(overlay->parentWidget(), &window);
  // The overlay is sized to the window on a later turn, so the test waits before probing the
  // middle.
  ASSERT_TRUE(Tests::WaitUntil([&] { return overlay->size() == window.size(); }));
  const QPoint middle(window.width() / 2, window.height() / 2);

  // childAt returns the topmost child under the point, so while the overlay covers the page it is
  // the overlay itself.
  EXPECT_EQ(window.childAt(middle), overlay) << "a loading page is covered";
  AppModel::Shared().SetPage(PageState::Ready);
  QWidget* below = window.childAt(middle);
  EXPECT_NE(below, overlay);
  ASSERT_NE(below, nullptr);
  // The web view may hold its content in a descendant widget, so a hit on the view or anything
  // under it counts.
  EXPECT_TRUE(below == panel.WebView().Widget() ||
              static_cast<QWidget*>(panel.WebView().Widget())->isAncestorOf(below))
      << "the page gets the click";
  AppModel::Shared().SetPage(PageState::Failed);
  EXPECT_EQ(window.childAt(middle), overlay);
  panel.EndOffscreen();
}

TEST_F(PanelOverlayTest, ThePanelInEachStateLightAndDark) {
  PanelWindow panel(AppModel::Shared());
  panel.StartOffscreen();
  AppModel& model = AppModel::Shared();
  model.SetWindowVisible(true);
  const auto sideInk = [](const QImage& image) {
    return Count(image, [](QColor c) { return c == Skeleton::SideInk; });
  };
  const auto red = [](const QImage& image) {
    return Count(image, [](QColor c) { return Near(c, QColor(0xC4, 0x2B, 0x1C), 6); });
  };

  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // Dark is set on the overlay's root item directly rather than through the system theme.
    panel.Overlay().View().Root()->setProperty("dark", dark);
    const QString theme = dark ? "dark" : "light";
    // Behind the card: the page's own colour in light, a dark one in dark.
    const QColor backdrop = dark ? QColor(0x1C, 0x1C, 0x1B) : QColor(0xFB, 0xFC, 0xF9);
    const auto behind = [&](const QImage& image) {
      // Five pixels in from the bottom-left corner, a point each shot expects to show the
      // backdrop, not the card.
      return image.pixelColor(5, image.height() - 5) == backdrop;
    };

    // Reset returns the page to loading but also marks the window hidden in the model, so
    // visibility is set again after it.
    Reset();
    model.SetWindowVisible(true);
    // Waits for more than 3000 pixels of the exact side ink, the sign that the loading skeleton
    // has been drawn.
    QImage loading = Shot(panel, [&](const QImage& image) { return sideInk(image) > 3000; });
    ASSERT_EQ(loading.size(), QSize(1040, 720));
    EXPECT_GT(sideInk(loading), 3000) << "the side column";
    EXPECT_GT(Count(loading, [](QColor c) { return c == Skeleton::PictureInk; }), 5 * 900) << "the pictures";
    EXPECT_TRUE(loading.save(ShotFile("panel-loading-" + theme), "PNG"));

    model.SetPage(PageState::Offline);
    model.SetOnline(false);
    QImage offline = Shot(panel, [&](const QImage& image) { return sideInk(image) == 0 && behind(image); });
    EXPECT_EQ(sideInk(offline), 0);
    EXPECT_TRUE(behind(offline));
    EXPECT_TRUE(offline.save(ShotFile("panel-offline-" + theme), "PNG"));

    model.SetPage(PageState::Failed);
    model.SetFailureMessage("The page couldn’t be reached: the connection was refused.");
    model.SetLoadError("ConnectionRefused (0)");
    model.SetNextRetry(Core::DateTimeOffset::UtcNow() + 45s);
    // Waits until more than 40 near-red pixels show and the corner has the backdrop, since the
    // failed card is drawn on a later turn.
    QImage failed = Shot(panel, [&](const QImage& image) { return red(image) > 40 && behind(image); });
    EXPECT_GT(red(failed), 40) << "the glyph in its red";
    EXPECT_EQ(Near(CardFace(panel, failed), dark ? QColor(0x2B, 0x2A, 0x28) : QColor(Qt::white), 2), true);
    EXPECT_TRUE(failed.save(ShotFile("panel-failed-" + theme), "PNG"));

    model.SetPage(PageState::NoWebView);
    // Only saved: the no-web-view state is waited on until the red glyph is gone and the backdrop
    // shows, with no further checks.
    EXPECT_TRUE(Shot(panel, [&](const QImage& image) {
                  return red(image) == 0 && behind(image);
                }).save(ShotFile("panel-nowebview-" + theme), "PNG"));
  }

  // A narrow panel loads without the side column.
  panel.Overlay().View().Root()->setProperty("dark", false);
  Reset();
  model.SetWindowVisible(true);
  // At 767 pixels wide the side column is expected gone while the picture rows stay above 5 × 900
  // = 4500 pixels.
  panel.Window().Resize(QSize(767, 720));
  const QImage narrow =
      Shot(panel, [&](const QImage& image) { return image.width() == 767 && sideInk(image) == 0; });
  EXPECT_EQ(narrow.width(), 767);
  EXPECT_EQ(sideInk(narrow), 0);
  EXPECT_GT(Count(narrow, [](QColor c) { return c == Skeleton::PictureInk; }), 5 * 900) << "the rows stay";
  EXPECT_TRUE(narrow.save(ShotFile("panel-loading-narrow"), "PNG"));
  panel.EndOffscreen();
}

}  // namespace
}  // namespace Mossquill
