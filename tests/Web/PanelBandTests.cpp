#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <functional>
#include <vector>

#include "Base/AppModel.h"
#include "Platform/Runtime/Event.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/DisplayArea.h"
#include "Platform/Views/MarkupView.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/Windowing/WindowTable.h"
#include "Support.h"
#include "Web/PanelBand.h"

namespace Mossquill {
namespace {

using Tests::WaitUntil;

const QString Pinned(QChar(0xE842));
const QString Unpinned(QChar(0xE718));

QPointF Centre(const QRectF& rect) {
  return rect.center();
}

// A band over a model of its own, attached to a window of its own, shown off screen.
class PanelBandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DisplayAreas::StageForTests(
        std::vector<DisplayArea>{{QRect(0, 0, 1920, 1040), QRect(0, 0, 1920, 1040), 96}});
    model_.SetKeepOpen(false);
  }
  void TearDown() override { DisplayAreas::StageForTests(std::nullopt); }

  // Attached and shown, its regions worked out.
  void Show(PanelBand& band, AppWindow& window) {
    band.Attach(window);
    band.View().PlaceAtTop(window);
    window.MoveAndResize(QRect(100, 100, 900, 500));
    window.Show();
    ASSERT_TRUE(WaitUntil([&] { return !window.RegionRects(NonClientRegionKind::Passthrough).empty(); }));
  }

  QObject* Element(PanelBand& band, const char* name) { return band.View().Find(QString::fromLatin1(name)); }

  // A window of the test's own showing a web view control under the attached band, pressed as the window
  // system delivers the user's presses, so that the keyboard follows them as it would. Each close of the menu
  // is counted.
  struct Panel {
    explicit Panel(PanelBandTest& test) : Band(test.model_) {
      Window.SetContent(Content);
      test.Show(Band, Window);
    }
    QWidget& Frame() { return *WindowTable::WidgetOf(Window.Handle()); }
    void Press(QPointF at) {
      const QPoint point = at.toPoint();
      QWidget* target = Frame().childAt(point);
      ASSERT_NE(target, nullptr);
      QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(&Frame(), point));
    }
    void Press(const char* name) { Press(Centre(Band.View().BoundsOf(name))); }

    AppWindow Window;
    WebViewControl Content;
    PanelBand Band;
    int Closed = 0;
    Subscription Closing = Band.MenuClosed.Add([this] { ++Closed; });
  };

  AppModel model_;
};

TEST_F(PanelBandTest, ThePinFollowsKeepOpenWhoeverChangesIt) {
  PanelBand band(model_);
  QObject* glyph = Element(band, "KeepOpenGlyph");
  QObject* pin = Element(band, "KeepOpenButton");
  std::vector<QString> raised;
  const auto listening = band.PropertyChanged.Add([&](const QString& name) { raised.push_back(name); });

  EXPECT_EQ(band.PinGlyph(), Unpinned);
  EXPECT_EQ(glyph->property("glyph").toString(), Unpinned);
  EXPECT_EQ(pin->property("color").value<QColor>().alpha(), 0);

  model_.SetKeepOpen(true);  // as the self-check does, from outside the band
  EXPECT_EQ(band.PinGlyph(), Pinned);
  EXPECT_EQ(glyph->property("glyph").toString(), Pinned);
  EXPECT_EQ(pin->property("color").value<QColor>(), QColor(22, 24, 27, 23));
  EXPECT_EQ(band.KeepOpenBackground(), QColor(22, 24, 27, 23));

  model_.SetNewMail(!model_.NewMail());
  model_.Changed(AppProperty::ShortcutText);
  EXPECT_EQ(raised, std::vector<QString>{QString()}) << "only KeepOpen concerns the band, announced whole";

  model_.SetKeepOpen(false);
  EXPECT_EQ(glyph->property("glyph").toString(), Unpinned);
  EXPECT_EQ(pin->property("color").value<QColor>(), QColor(Qt::transparent));
}

TEST_F(PanelBandTest, OneNamedChangeRefreshesOnlyItsBinding) {
  PanelBand band(model_);
  int glyphs = 0, backgrounds = 0;
  QObject::connect(&band, &PanelBand::PinGlyphChanged, [&] { ++glyphs; });
  QObject::connect(&band, &PanelBand::KeepOpenBackgroundChanged, [&] { ++backgrounds; });
  band.RaisePropertyChanged(QStringLiteral("PinGlyph"));
  EXPECT_EQ(std::pair(glyphs, backgrounds), std::pair(1, 0));
  band.RaisePropertyChanged(QStringLiteral("KeepOpenBackground"));
  EXPECT_EQ(std::pair(glyphs, backgrounds), std::pair(1, 1));
  band.RaisePropertyChanged(QString());
  EXPECT_EQ(std::pair(glyphs, backgrounds), std::pair(2, 2));
}

TEST_F(PanelBandTest, ClicksOnThePinAndTheMenuReachTheirSlotsAndTheRestDragsTheWindow) {
  std::vector<std::string> called;
  auto& actions = model_.Actions();
  actions.Reload = [&] { called.push_back("Reload"); };
  actions.OpenInBrowser = [&] { called.push_back("OpenInBrowser"); };
  actions.ShowSettings = [&] { called.push_back("ShowSettings"); };
  actions.Quit = [&] { called.push_back("Quit"); };
  AppWindow window;
  PanelBand band(model_);
  Show(band, window);
  auto& view = band.View();

  window.ClickForTests(Centre(view.BoundsOf("KeepOpenButton")));
  EXPECT_TRUE(model_.KeepOpen());
  EXPECT_EQ(band.PinGlyph(), Pinned);
  window.ClickForTests(Centre(view.BoundsOf("KeepOpenButton")));
  EXPECT_FALSE(model_.KeepOpen()) << "a second click restores it";
  EXPECT_EQ(window.SystemMovesStarted(), 0) << "the buttons pass through the drag area";

  for (const char* item : {"ReloadItem", "OpenInBrowserItem", "SettingsItem", "QuitItem"}) {
    window.ClickForTests(Centre(view.BoundsOf("MenuButton")));
    ASSERT_TRUE(Element(band, "Menu")->property("visible").toBool()) << item;
    window.ClickForTests(Centre(view.BoundsOf(item)));
    EXPECT_FALSE(Element(band, "Menu")->property("visible").toBool()) << item;
  }
  EXPECT_EQ(called, (std::vector<std::string>{"Reload", "OpenInBrowser", "ShowSettings", "Quit"}));
  EXPECT_EQ(window.SystemMovesStarted(), 0);

  // Anywhere else on the strip moves the window, the left end as much as the gap beside the buttons.
  const QRectF row = view.BoundsOf("ButtonRow");
  window.ClickForTests(QPointF(200, 16));
  window.ClickForTests(QPointF(row.left() - 3, 16));
  EXPECT_EQ(window.SystemMovesStarted(), 2);
  EXPECT_FALSE(model_.KeepOpen());
  EXPECT_EQ(called.size(), 4u);
}

// The band has the keyboard only while its menu is open: a click on the pin leaves it with the window's
// content, Escape closes the menu, and so does hiding the window; each close is announced.
TEST_F(PanelBandTest, TheMenuHasTheKeyboardWhileOpenAndClosesOnEscapeOrWithTheWindow) {
  Panel panel(*this);
  QWidget& frame = panel.Frame();
  panel.Content.Focus();
  ASSERT_EQ(frame.focusWidget(), panel.Content.Widget());
  const auto pressEscape = [&] {
    QWidget* target = frame.focusWidget() ? frame.focusWidget() : &frame;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
  };

  panel.Press("KeepOpenButton");
  panel.Press("KeepOpenButton");
  EXPECT_EQ(frame.focusWidget(), panel.Content.Widget()) << "the pin leaves the keyboard where it was";

  panel.Press("MenuButton");
  ASSERT_TRUE(panel.Band.MenuOpen());
  EXPECT_EQ(frame.focusWidget(), panel.Band.View().Widget()) << "the open menu has the keyboard";
  pressEscape();
  EXPECT_FALSE(panel.Band.MenuOpen());
  EXPECT_EQ(panel.Closed, 1);

  panel.Press("MenuButton");
  ASSERT_TRUE(panel.Band.MenuOpen());
  panel.Window.Hide();
  EXPECT_FALSE(panel.Band.MenuOpen()) << "closed with the window";
  EXPECT_EQ(panel.Closed, 2);
  panel.Window.Show();
  EXPECT_FALSE(panel.Band.MenuOpen()) << "not open again at the next showing";
  panel.Window.Hide();
}

// Once attached, the open menu goes as a flyout does: at a press anywhere in the window outside it, on the
// content's widgets as on the band, and when the window loses activation. A press on the menu itself leaves
// it open, and one on its button closes it through the button's own toggle, once.
TEST_F(PanelBandTest, TheMenuClosesAtAPressOutsideItAndWhenTheWindowLosesActivation) {
  Panel panel(*this);
  QWidget& frame = panel.Frame();
  AppWindow other;
  const auto activate = [&] {
    panel.Window.Activate();
    ASSERT_TRUE(WaitUntil([&] { return frame.isActiveWindow(); }));
  };
  struct Case {
    const char* Name;
    std::function<void()> Elsewhere;
  };
  const Case cases[] = {
      {"a click in the content", [&] { panel.Press(QPointF(450, 300)); }},
      {"a click on the pin", [&] { panel.Press("KeepOpenButton"); }},
      {"a press on the drag area", [&] { panel.Press(QPointF(200, 16)); }},
      {"another window activated",
       [&] {
         other.Show();
         other.Activate();
         ASSERT_TRUE(WaitUntil([&] { return !frame.isActiveWindow(); }));
       }},
  };
  for (const auto& [name, elsewhere] : cases) {
    SCOPED_TRACE(name);
    activate();
    const int before = panel.Closed;
    panel.Press("MenuButton");
    ASSERT_TRUE(panel.Band.MenuOpen());
    elsewhere();
    EXPECT_FALSE(panel.Band.MenuOpen());
    EXPECT_EQ(panel.Closed, before + 1);
    // Each case begins with the menu closed, whatever the one before it left.
    panel.Band.CloseMenu();
  }

  activate();
  const int before = panel.Closed;
  panel.Press("MenuButton");
  ASSERT_TRUE(panel.Band.MenuOpen());
  panel.Press(panel.Band.View().BoundsOf("Menu").topLeft() + QPointF(2, 2));
  EXPECT_TRUE(panel.Band.MenuOpen()) << "a press on the menu, between its entries";
  panel.Press("MenuButton");
  EXPECT_FALSE(panel.Band.MenuOpen());
  EXPECT_EQ(panel.Closed, before + 1);
  other.Hide();
}

TEST_F(PanelBandTest, RegionsLeaveTheCaptionButtonsTheirPlaceAndPassTheRowThrough) {
  for (const std::uint32_t dpi : {96u, 144u}) {
    DisplayAreas::StageForTests(
        std::vector<DisplayArea>{{QRect(0, 0, 1920, 1040), QRect(0, 0, 1920, 1040), dpi}});
    AppWindow window;
    PanelBand band(model_);
    Show(band, window);
    const double scale = dpi / 96.0;
    QObject* row = Element(band, "ButtonRow");
    EXPECT_DOUBLE_EQ(row->property("marginRight").toDouble(), window.TitleBar().RightInset() / scale) << dpi;
    band.UpdateRegions();  // again, after the row has moved
    const QRectF bounds = band.View().BoundsOf("ButtonRow");
    const auto through = window.RegionRects(NonClientRegionKind::Passthrough);
    ASSERT_EQ(through.size(), 1u) << "one rectangle, replacing the earlier one";
    EXPECT_EQ(through[0], PanelBand::ToPhysical(bounds, scale)) << dpi;
    EXPECT_EQ(through[0].right() + 1, std::lround((900 - window.TitleBar().RightInset() / scale) * scale))
        << "the row ends where the caption buttons begin";
  }
}

TEST_F(PanelBandTest, MarginAndRegionArithmetic) {
  struct Case {
    std::int32_t Inset;
    double Scale, Current;
    std::optional<double> Expected;
  };
  const Case cases[] = {
      {138, 1.5, 0, 92},             // 150 %: 138 physical pixels
      {138, 1.5, 92, std::nullopt},  // the same again changes nothing
      {138, 1.5, 91.6, std::nullopt},
      {138, 1.5, 91.4, 92},
      {0, 1.5, 92, std::nullopt},  // before the first layout: a margin is never cleared
      {46, 1, 0, 46},
      {58, 1.25, 46, std::nullopt},  // 46.4 is within half a pixel
  };
  for (const auto& c : cases) {
    const auto margin = PanelBand::MarginFor(c.Inset, c.Scale, c.Current);
    EXPECT_EQ(margin.has_value(), c.Expected.has_value())
        << c.Inset << " at " << c.Scale << " from " << c.Current;
    if (margin && c.Expected) {
      EXPECT_DOUBLE_EQ(*margin, *c.Expected);
    }
  }
  EXPECT_EQ(PanelBand::ToPhysical(QRectF(0.5, 1.5, 2.5, 3.5), 1), QRect(0, 2, 2, 4)) << "halves to even";
  EXPECT_EQ(PanelBand::ToPhysical(QRectF(801, 0, 95, 32), 1.5), QRect(1202, 0, 142, 48));
  EXPECT_EQ(PanelBand::ToPhysical(QRectF(0, 0, 3e9, 1), 1).width(), 2147483647);
}

TEST_F(PanelBandTest, ABandNeverAttachedTouchesNoWindow) {
  AppWindow window;
  PanelBand band(model_);
  band.View().PlaceAtTop(window);
  window.Show();
  band.UpdateRegions();
  model_.SetKeepOpen(true);
  EXPECT_TRUE(window.RegionRects(NonClientRegionKind::Passthrough).empty());
  EXPECT_FALSE(window.ExtendsContentIntoTitleBar());
  EXPECT_EQ(band.PinGlyph(), Pinned) << "its pin still follows the model";
}

}  // namespace
}  // namespace Mossquill
