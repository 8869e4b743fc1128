#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QWidget>

#include "ControllerFixture.h"
#include "Platform/Views/DisplayArea.h"
#include "Platform/Views/MarkupView.h"
#include "Platform/Views/SystemTheme.h"
#include "Platform/Windowing/WindowTable.h"
#include "Web/PanelBand.h"
#include "Web/PanelWindow.h"

namespace Mossquill {
namespace {

using Tests::Await;
using Tests::Service;
using Tests::WaitUntil;

QCoro::Task<Core::NotificationsState> SignedInAnswer(Core::BridgeRequest) {
  co_return Core::NotificationsState{"allowed", "on", "d41", Config::Version()};
}

// Whether the page's text is drawn: dark pixels where the inbox's heading and threads are.
bool TextDrawn(const QImage& image) {
  int dark = 0;
  for (int y = 40; y < 300 && y < image.height(); ++y)
    for (int x = 0; x < 500 && x < image.width(); ++x)
      if (image.pixelColor(x, y).lightness() < 80) ++dark;
  return dark > 200;
}

TEST(ScreenshotTest, ThePanelOffScreenWithTheInbox) {
  Config::UseBase(Service().BaseUrl());
  AppModel::Shared().SetPage(PageState::Loading);
  DisplayAreas::StageForTests(
      std::vector<DisplayArea>{{QRect(0, 0, 1920, 1040), QRect(0, 0, 1920, 1040), 96}});
  {
    PanelWindow panel(AppModel::Shared());
    WebController web(panel.WebView(), AppModel::Shared(), *DispatcherQueue::Ui());
    web.SetExtraArguments(std::string(Tests::ExtraArguments));
    web.Answer = &SignedInAnswer;
    std::optional<bool> loaded;
    const auto loading =
        web.Loaded.Add([&](bool success, const std::string&, WebErrorStatus) { loaded = success; });

    panel.StartOffscreen();
    ASSERT_TRUE(Await(web.StartAsync()));
    ASSERT_TRUE(WaitUntil([&] { return loaded.has_value(); }));
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(AppModel::Shared().Page(), PageState::Ready);
    EXPECT_EQ(panel.ScreenBounds(), QRect(-32000, -32000, 1040, 720)) << "rendered where nobody sees it";

    // The first frames may still be blank: wait for the page's colours, its text and the pushed state.
    ASSERT_TRUE(WaitUntil([&] {
      return Await(web.Core()->ExecuteScriptAsync("document.getElementById('desktop-state').textContent")) ==
             "\"On for this computer\"";
    }));
    QImage image;
    WaitUntil([&] {
      image = WindowTable::WidgetOf(panel.Handle())->grab().toImage();
      return !image.isNull() && image.pixelColor(5, image.height() - 5) == QColor("#fbfcf9") &&
             TextDrawn(image);
    });
    ASSERT_EQ(image.size(), QSize(1040, 720));
    EXPECT_EQ(image.pixelColor(5, image.height() - 5), QColor("#fbfcf9"));
    EXPECT_TRUE(TextDrawn(image));
    const QString out =
        qEnvironmentVariable("MOSSQUILL_WEBSHELL_SHOT", QDir::tempPath() + "/mossquill-panel-inbox.png");
    EXPECT_TRUE(image.save(out, "PNG")) << out.toStdString();

    panel.EndOffscreen();
    EXPECT_EQ(panel.ScreenBounds(), QRect(440, 128, 1040, 720));
  }
  DisplayAreas::StageForTests(std::nullopt);
}

// The ready panel under its band, pinned and not, in the desktop's light and dark themes: the band and its
// captions stay light over the page whatever the theme.
TEST(ScreenshotTest, ThePanelReadyUnderItsBand) {
  Config::UseBase(Service().BaseUrl());
  AppModel::Shared().SetPage(PageState::Loading);
  AppModel::Shared().SetKeepOpen(false);
  DisplayAreas::StageForTests(
      std::vector<DisplayArea>{{QRect(0, 0, 1920, 1040), QRect(0, 0, 1920, 1040), 96}});
  {
    PanelWindow panel(AppModel::Shared());
    WebController web(panel.WebView(), AppModel::Shared(), *DispatcherQueue::Ui());
    web.SetExtraArguments(std::string(Tests::ExtraArguments));
    web.Answer = &SignedInAnswer;
    std::optional<bool> loaded;
    const auto loading =
        web.Loaded.Add([&](bool success, const std::string&, WebErrorStatus) { loaded = success; });
    panel.StartOffscreen();
    ASSERT_TRUE(Await(web.StartAsync()));
    ASSERT_TRUE(WaitUntil([&] { return loaded.has_value() && *loaded; }));
    QWidget* widget = WindowTable::WidgetOf(panel.Handle());
    const QRectF pin = panel.Band().View().BoundsOf("KeepOpenButton");
    // The pin's face: the faint ink behind the pinned glyph, or the page through it, as left of the row.
    const auto face = [&](const QImage& image) {
      return image.pixelColor(int(pin.left()) + 3, int(pin.center().y()));
    };
    const auto page = [&](const QImage& image) {
      return image.pixelColor(int(pin.left()) - 12, int(pin.center().y()));
    };
    const auto shot = [&](bool pinned) {
      QImage image;
      WaitUntil([&] {
        image = widget->grab().toImage();
        return TextDrawn(image) && (face(image) == page(image)) != pinned;
      });
      return image;
    };
    const QString folder = qEnvironmentVariable("MOSSQUILL_CHROME_SHOTS", QDir::tempPath());
    for (const auto theme : {ElementTheme::Light, ElementTheme::Dark}) {
      SystemTheme::Shared().StageForTests(theme);
      const char* name = theme == ElementTheme::Dark ? "dark" : "light";
      AppModel::Shared().SetKeepOpen(false);
      const QImage unpinned = shot(false);
      EXPECT_EQ(face(unpinned), page(unpinned)) << name;
      AppModel::Shared().SetKeepOpen(true);
      const QImage pinned = shot(true);
      EXPECT_LT(face(pinned).lightness(), page(pinned).lightness()) << name;
      EXPECT_EQ(panel.Window().TitleBar().Color(CaptionColor::ButtonForeground), QColor(22, 24, 27)) << name;
      EXPECT_TRUE(unpinned.save(folder + "/panel-band-" + name + "-unpinned.png", "PNG"));
      EXPECT_TRUE(pinned.save(folder + "/panel-band-" + name + "-pinned.png", "PNG"));
    }
    SystemTheme::Shared().StageForTests(std::nullopt);
    AppModel::Shared().SetKeepOpen(false);
    panel.EndOffscreen();
  }
  DisplayAreas::StageForTests(std::nullopt);
}

}  // namespace
}  // namespace Mossquill
