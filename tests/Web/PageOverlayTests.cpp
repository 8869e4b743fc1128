// The page overlay over a model of the test's own, drawn by its real markup off screen; its countdown runs
// on the UI queue's manual clock and reads the test's clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "Errors.h"
#include "Platform/Activation/Launcher.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Views/MarkupView.h"
#include "Support.h"
#include "Support/Printers.h"
#include "Web/PageOverlay.h"

namespace Mossquill {
namespace {

using namespace std::chrono_literals;
using Tests::WaitUntil;

// Counts an object's signal (an animation's "started").
class SignalCount : public QObject {
  Q_OBJECT

 public:
  // Uses Qt's string-based connect, so the signal text must come from SIGNAL(...); each emission
  // reaches Hit and adds one to the count.
  SignalCount(QObject* sender, const char* signal) { connect(sender, signal, this, SLOT(Hit())); }
  int Count() const { return count_; }

 public Q_SLOTS:
  void Hit() { ++count_; }

 private:
  int count_ = 0;
};

// toStdString yields UTF-8, so texts with curly apostrophes or an ellipsis compare byte for byte
// with the expected literals.
std::string Utf8(const QString& text) {
  return text.toStdString();
}

// The code point of a one-character text.
std::uint32_t CodePoint(const QString& text) {
  // Any other length, empty included, gives 0, and so does a character outside the basic plane,
  // which takes two UTF-16 units.
  return text.size() == 1 ? text.at(0).unicode() : 0;
}

// Each test gets a fresh model and overlay. The overlay reads the model and the fixture's clock,
// and its view is the real markup.
class PageOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Manual time is switched on before the overlay exists, so timers it starts on the UI queue
    // follow AdvanceTime rather than the wall clock.
    DispatcherQueue::Ui()->UseManualTime(true);
    // The panel starts open. While it is hidden, SecondsLeft gives no value and the countdown does
    // not run.
    model_.SetWindowVisible(true);
    // The clock captures this, not a copy of now_, so every Advance changes what the overlay reads
    // as the present.
    overlay_ = std::make_unique<PageOverlay>(model_, [this] { return now_; });
    // 1040 is above the 768 breakpoint, so the side column is laid out at full width.
    View().Resize(QSize(1040, 688));
    // Showing the view is what starts the shimmer for the initial Loading page.
    View().SetVisible(true);
  }

  void TearDown() override {
    // The overlay is destroyed while the queue is still on manual time. model_, declared before
    // overlay_, outlives it in any case.
    overlay_.reset();
    DispatcherQueue::Ui()->UseManualTime(false);
  }

  PageOverlay& Overlay() { return *overlay_; }
  MarkupView& View() { return overlay_->View(); }
  // Gives null for a missing name or a non-item object. Shown and Enabled dereference the result,
  // so their names must exist in the markup.
  QQuickItem* Item(const char* name) {
    return qobject_cast<QQuickItem*>(View().Find(QString::fromLatin1(name)));
  }
  // What the element draws: its own text, or whether it is shown.
  std::string TextOf(const char* name) {
    // A missing "text" property gives an invalid variant, which reads as an empty string.
    return Utf8(View().Find(QString::fromLatin1(name))->property("text").toString());
  }
  // isVisible is the effective visibility, so an element inside a hidden card reads as not shown
  // whatever its own flag says.
  bool Shown(const char* name) { return Item(name)->isVisible(); }
  bool Enabled(const char* name) { return Item(name)->isEnabled(); }

  // Time and the queue's timers move together.
  void Advance(std::chrono::milliseconds by) {
    // Both move by the same amount. A timer due one second ahead fires exactly when the overlay's
    // clock reaches that second.
    now_ = now_ + by;
    DispatcherQueue::Ui()->AdvanceTime(by);
  }

  // A click in the middle of the named element, as the pointer gives it.
  void Click(const char* name) {
    // Without the layout pass, width, height and mapToScene could still hold pre-layout values.
    View().Grab();  // lays the markup out
    QQuickItem* item = Item(name);
    // The scene point is passed as the widget-local position, which treats the scene's origin as
    // the widget's.
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    auto* widget = static_cast<QWidget*>(View().Widget());
    // The press has the left button both as the cause and as held. The release below holds no
    // buttons, as after a real release.
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers synchronously, so the action counters have moved by the time Click
    // returns.
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
  }

  AppModel model_;
  // The last part, 60, is the offset in minutes that planned moments are built around.
  Core::DateTimeOffset now_ = Core::DateTimeOffset::FromParts(2026, 12, 8, 10, 24, 0, 0, 60);
  std::unique_ptr<PageOverlay> overlay_;
};

// Every state the page can be in, with what the card, the skeleton and the line show.
TEST_F(PageOverlayTest, EachStateShowsItsTextsGlyphButtonsAndLiveLine) {
  // One row per page state: how the model is staged, then what the overlay's properties and the
  // markup elements must report for it.
  struct Case {
    const char* Name;
    // Stage receives the fixture's present, so planned retries are relative to it.
    std::function<void(AppModel&, Core::DateTimeOffset now)> Stage;
    bool Skeleton, Card, Line;
    std::uint32_t Glyph;
    const char* GlyphColor;
    std::string Title, Line1, Line2;     // Line2 empty: hidden
    std::optional<std::string> Primary;  // none: hidden
    // Compared with NotBusy and with the primary button's enabled flag, even in rows where the
    // button is hidden.
    bool PrimaryEnabled;
    std::string Secondary;
    bool SecondaryEnabled;
    std::string Live;  // empty: hidden
    bool Ring, Dot;
    std::string Detail;  // empty: hidden
  };
  // The first line used whenever no failure message is set, whatever the page state.
  const std::string domainText =
      "mossquill.example didn’t answer. It may be down for a moment, or something on this network is "
      "blocking it.";
  const std::string offline1 = "Mossquill needs an internet connection to show your mail.";
  const std::string offline2 = "Your inbox opens by itself once your PC is back online.";
  // The rows run in order on one model, and the order matters: the first three never show the
  // card.
  const Case cases[] = {
      {"loading", [](AppModel& m, auto) { m.SetPage(PageState::Loading); }, true, false, true, 0xE783,
       "#5e5a52", "Mossquill didn’t load", domainText, "", std::nullopt, true, "Open in browser", true, "",
       false, false, ""},
      {"ready", [](AppModel& m, auto) { m.SetPage(PageState::Ready); }, false, false, false, 0xE783,
       "#5e5a52", "Mossquill didn’t load", domainText, "", std::nullopt, true, "Open in browser", true, "",
       false, false, ""},
      {"ready while reloading",
       [](AppModel& m, auto) {
         m.SetPage(PageState::Ready);
         // Reloading over a ready page keeps the card away but runs the indeterminate line and the
         // ring.
         m.SetReloading(true);
       },
       false, false, true, 0xE783, "#5e5a52", "Mossquill didn’t load", domainText, "", std::nullopt, false,
       "Open in browser", true, "", true, false, ""},
      {"offline, waiting",
       [](AppModel& m, auto) {
         m.SetPage(PageState::Offline);
         m.SetOnline(false);
       },
       false, true, false, 0xF384, "#5e5a52", "You’re offline", offline1, offline2, std::nullopt, true,
       "Try again", true, "Waiting for a connection", false, true, ""},
      {"offline, trying",
       [](AppModel& m, auto) {
         m.SetPage(PageState::Offline);
         m.SetOnline(false);
         m.SetReloading(true);
       },
       false, true, false, 0xF384, "#5e5a52", "You’re offline", offline1, offline2, std::nullopt, false,
       "Try again", false, "Trying again…", true, false, ""},
      {"offline, network back",
       [](AppModel& m, auto) {
         m.SetPage(PageState::Offline);
         // Online while the page is still Offline gives the back-online text, with the ring
         // instead of the dot.
         m.SetOnline(true);
       },
       false, true, false, 0xF384, "#5e5a52", "You’re offline", offline1, offline2, std::nullopt, false,
       "Try again", false, "Back online. Opening your inbox…", true, false, ""},
      {"failed, retry planned",
       [](AppModel& m, Core::DateTimeOffset now) {
         m.SetPage(PageState::Failed);
         m.SetFailureMessage("The page answered with an error.");
         m.SetLoadError("HttpError (500)");
         // 125 s is 2 min 5 s, and the minutes round up, so the text reads 3 min.
         m.SetNextRetry(now + 125s);
       },
       false, true, false, 0xE783, "#c42b1c", "Mossquill didn’t load", "The page answered with an error.", "",
       "Try again", true, "Open in browser", true, "Trying again in 3 min", false, false, "HttpError (500)"},
      {"failed, reloading",
       [](AppModel& m, Core::DateTimeOffset now) {
         m.SetPage(PageState::Failed);
         // A reload in progress overrides the countdown: the text becomes "Trying again…", the
         // ring turns on and the primary button is disabled.
         m.SetNextRetry(now + 20s);
         m.SetReloading(true);
       },
       false, true, false, 0xE783, "#c42b1c", "Mossquill didn’t load", domainText, "", "Try again", false,
       "Open in browser", true, "Trying again…", true, false, ""},
      {"failed, nothing planned", [](AppModel& m, auto) { m.SetPage(PageState::Failed); }, false, true, false,
       0xE783, "#c42b1c", "Mossquill didn’t load", domainText, "", "Try again", true, "Open in browser", true,
       "", false, false, ""},
      {"failed, panel hidden",
       [](AppModel& m, Core::DateTimeOffset now) {
         m.SetPage(PageState::Failed);
         m.SetNextRetry(now + 20s);
         // With the panel hidden there is no live text, even though a retry is planned.
         m.SetWindowVisible(false);
       },
       false, true, false, 0xE783, "#c42b1c", "Mossquill didn’t load", domainText, "", "Try again", true,
       "Open in browser", true, "", false, false, ""},
      {"no web view runtime",
       [](AppModel& m, auto) {
         m.SetPage(PageState::NoWebView);
         // Being offline changes nothing in the texts of this state.
         m.SetOnline(false);
       },
       false, true, false, 0xE774, "#5e5a52", "Mossquill needs Microsoft Edge WebView2",
       "It’s part of Windows, but it’s missing on this PC. Install it from Microsoft, then open Mossquill "
       "again.",
       "", "Get WebView2 from Microsoft", true, "Quit Mossquill", true, "", false, false, ""},
  };
  // The card's content is made the first time the card shows and kept from then on.
  bool cardShown = false;
  // The model persists across rows, so each row first returns every field but the page to a
  // baseline; the page comes from Stage.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    model_.SetReloading(false);
    model_.SetOnline(true);
    model_.SetWindowVisible(true);
    model_.SetNextRetry(std::nullopt);
    model_.SetFailureMessage(std::nullopt);
    model_.SetLoadError(std::nullopt);
    c.Stage(model_, now_);
    auto& o = Overlay();

    EXPECT_EQ(o.SkeletonVisibility(), c.Skeleton);
    EXPECT_EQ(Shown("Skeleton"), c.Skeleton);
    EXPECT_EQ(o.MessageVisibility(), c.Card);
    EXPECT_EQ(Shown("Card"), c.Card);
    EXPECT_EQ(o.LineRunning(), c.Line);
    EXPECT_EQ(Shown("ProgressLine"), c.Line);
    EXPECT_EQ(View().Find("ProgressLine")->property("indeterminate").toBool(), c.Line);
    // Every page state but Ready covers the page beneath.
    const bool covering = model_.Page() != PageState::Ready;
    EXPECT_EQ(o.Covering(), covering);
    // While nothing covers, the widget is transparent to the mouse, so clicks pass through to the
    // page below.
    EXPECT_EQ(static_cast<QWidget*>(View().Widget())->testAttribute(Qt::WA_TransparentForMouseEvents),
              !covering)
        << "the page takes the clicks exactly while it shows";

    EXPECT_EQ(CodePoint(o.Glyph()), c.Glyph);
    EXPECT_EQ(Utf8(o.GlyphBrush().name()), c.GlyphColor);
    EXPECT_EQ(Utf8(o.Title()), c.Title);
    EXPECT_EQ(Utf8(o.Line1()), c.Line1);
    EXPECT_EQ(Utf8(o.Line2()), c.Line2);
    EXPECT_EQ(o.Line2Visibility(), !c.Line2.empty());
    EXPECT_EQ(o.PrimaryVisibility(), c.Primary.has_value());
    if (c.Primary) {
      EXPECT_EQ(Utf8(o.PrimaryText()), *c.Primary);
    }
    EXPECT_EQ(o.NotBusy(), c.PrimaryEnabled);
    EXPECT_EQ(Utf8(o.SecondaryText()), c.Secondary);
    EXPECT_EQ(o.SecondaryEnabled(), c.SecondaryEnabled);
    EXPECT_EQ(Utf8(o.LiveText()), c.Live);
    EXPECT_EQ(o.LiveVisibility(), !c.Live.empty());
    EXPECT_EQ(o.RingActive(), c.Ring);
    EXPECT_EQ(o.DotVisibility(), c.Dot);
    EXPECT_EQ(Utf8(o.Detail()), c.Detail);

    // Once any row has shown the card, every later row expects the content to exist.
    cardShown = cardShown || c.Card;
    const bool made = View().Find("CardContent")->property("item").value<QObject*>() != nullptr;
    // ASSERT, because the lookups below would find nothing before the content is made.
    ASSERT_EQ(made, cardShown);
    if (!made) continue;
    // What the card draws, shown or not.
    EXPECT_EQ(CodePoint(View().Find("Glyph")->property("glyph").toString()), c.Glyph);
    EXPECT_EQ(View().Find("Glyph")->property("color").value<QColor>(), o.GlyphBrush());
    EXPECT_EQ(TextOf("Title"), c.Title);
    EXPECT_EQ(TextOf("Line1"), c.Line1);
    EXPECT_EQ(TextOf("Line2"), c.Line2);
    // Only meaningful while the card shows: inside a hidden card, effective visibility is always
    // false.
    if (c.Card) {
      EXPECT_EQ(Shown("PrimaryButton"), c.Primary.has_value());
    }
    if (c.Primary) {
      EXPECT_EQ(TextOf("PrimaryButton"), *c.Primary);
    }
    EXPECT_EQ(Enabled("PrimaryButton"), c.PrimaryEnabled);
    EXPECT_EQ(TextOf("SecondaryButton"), c.Secondary);
    EXPECT_EQ(Enabled("SecondaryButton"), c.SecondaryEnabled);
    EXPECT_EQ(TextOf("LiveText"), c.Live);
    if (c.Card) {
      EXPECT_EQ(Shown("LiveLine"), !c.Live.empty());
      EXPECT_EQ(Shown("Detail"), !c.Detail.empty());
      EXPECT_EQ(Shown("Line2"), !c.Line2.empty());
    }
    // The markup's ring follows RingActive whether or not the card shows.
    EXPECT_EQ(View().Find("Ring")->property("active").toBool(), c.Ring);
    EXPECT_EQ(TextOf("Detail"), c.Detail);
  }
  // Guards against a table that never reaches the card, which would skip every markup check.
  EXPECT_TRUE(cardShown);
}

TEST_F(PageOverlayTest, SecondsLeftRoundsUpAndStaysInRange) {
  model_.SetPage(PageState::Failed);
  // One tick is 100 ns, so 10'000'000 ticks make one second.
  const std::int64_t tick = 1;  // 100 ns
  struct Case {
    Core::Ticks Ahead;
    std::int32_t Seconds;
  };
  // Traced: 0.1 s rounds up to 1. Zero and the past both give 0. One tick gives 1, exactly one
  // second gives 1, and one tick more gives 2. 2e18 ticks, about 2e11 s, is clamped to the int32
  // maximum.
  const Case cases[] = {{Core::Ticks(1'000'000), 1},
                        {Core::Ticks(0), 0},
                        {Core::Ticks(-50'000'000), 0},
                        {Core::Ticks(tick), 1},
                        {Core::Ticks(10'000'000), 1},
                        {Core::Ticks(10'000'001), 2},
                        {Core::Ticks(2'000'000'000'000'000'000), 2147483647}};
  for (const auto& c : cases) {
    model_.SetNextRetry(now_ + c.Ahead);
    EXPECT_EQ(Overlay().SecondsLeft(), c.Seconds) << c.Ahead.count();
  }
  // A planned moment with another offset is the same instant.
  model_.SetNextRetry((now_ + 30s).ToOffset(-300));
  EXPECT_EQ(Overlay().SecondsLeft(), 30);
  model_.SetWindowVisible(false);
  // Hidden, the answer is empty even though a moment is planned.
  EXPECT_EQ(Overlay().SecondsLeft(), std::nullopt);
}

TEST_F(PageOverlayTest, TheCountdownTicksEachSecondOnlyWhileAFailedPageWaitsInTheOpenPanel) {
  model_.SetPage(PageState::Failed);
  model_.SetNextRetry(now_ + 125s);
  EXPECT_TRUE(Overlay().CountdownRunning());
  EXPECT_EQ(TextOf("LiveText"), "Trying again in 3 min");

  // The ticks alone move the text: nothing in the model changes.
  Advance(65s);
  EXPECT_EQ(TextOf("LiveText"), "Trying again in 1 min");
  // Below one minute, the text counts in seconds.
  Advance(1s);
  EXPECT_EQ(TextOf("LiveText"), "Trying again in 59 s");
  Advance(58s);
  EXPECT_EQ(TextOf("LiveText"), "Trying again in 1 s");
  EXPECT_FALSE(Overlay().RingActive());
  // Reaching zero turns the text to "Trying again…" and the markup's ring on. The countdown keeps
  // running because nothing in the model has changed.
  Advance(1s);
  EXPECT_EQ(TextOf("LiveText"), "Trying again…");
  EXPECT_TRUE(View().Find("Ring")->property("active").toBool());
  EXPECT_TRUE(Overlay().CountdownRunning());

  // Hiding the panel stops the countdown, and the live line goes with it.
  model_.SetWindowVisible(false);
  EXPECT_FALSE(Overlay().CountdownRunning());
  EXPECT_FALSE(Shown("LiveLine"));
  model_.SetWindowVisible(true);
  EXPECT_TRUE(Overlay().CountdownRunning());

  // In a failed page, a reload disables only the primary button; the secondary button stays
  // usable.
  model_.SetReloading(true);
  EXPECT_FALSE(Overlay().CountdownRunning());
  EXPECT_FALSE(Enabled("PrimaryButton"));
  EXPECT_TRUE(Enabled("SecondaryButton"));
  model_.SetReloading(false);
  model_.SetNextRetry(std::nullopt);
  EXPECT_FALSE(Overlay().CountdownRunning());
  model_.SetNextRetry(now_ + 10s);
  // A plan exists, but the page is no longer Failed.
  model_.SetPage(PageState::Offline);
  EXPECT_FALSE(Overlay().CountdownRunning()) << "only a failed page counts down";
}

TEST_F(PageOverlayTest, OnlyTheShownPropertiesOfTheModelRefreshTheOverlay) {
  int changes = 0;
  // Each notice carries an empty name, one per model change that the overlay displays.
  auto token = Overlay().PropertyChanged.Add([&](const QString& name) {
    EXPECT_TRUE(name.isEmpty());
    ++changes;
  });
  // None of these three properties is displayed by the overlay, so they bring no notice.
  model_.SetNewMail(true);
  model_.SetKeepOpen(!model_.KeepOpen());
  model_.Changed(AppProperty::ShortcutText);
  EXPECT_EQ(changes, 0);
  // Each of the seven setters changes its value from the current one, giving one notice apiece.
  model_.SetPage(PageState::Failed);
  model_.SetOnline(false);
  model_.SetReloading(true);
  model_.SetNextRetry(now_);
  model_.SetLoadError("x");
  model_.SetFailureMessage("y");
  model_.SetWindowVisible(false);
  EXPECT_EQ(changes, 7);
  // Detaches the handler, which captures a local by reference; the last change then runs with no
  // listener.
  token.Reset();
  model_.SetKeepOpen(!model_.KeepOpen());
}

TEST_F(PageOverlayTest, AnimationsBeginOnceAndStopWhenTheirStateEnds) {
  // Counts started() emissions, so any restart of an animation shows up as an extra count.
  SignalCount shimmer(View().Find("Shimmer"), SIGNAL(started()));
  SignalCount pulse(View().Find("Pulse"), SIGNAL(started()));
  auto running = [&](const char* name) {
    return View().Find(QString::fromLatin1(name))->property("running").toBool();
  };

  // Loading from the start: the showing of the view began the shimmer.
  ASSERT_EQ(model_.Page(), PageState::Loading);
  EXPECT_TRUE(running("Shimmer"));
  // The shimmer started in SetUp, before the counter existed. Leaving Loading stops it, and
  // returning restarts it, which is the single count checked below.
  model_.SetPage(PageState::Ready);
  EXPECT_FALSE(running("Shimmer"));
  model_.SetPage(PageState::Loading);
  EXPECT_TRUE(running("Shimmer"));
  // These refreshes and the three seconds of ticks arrive while the shimmer runs and must not
  // restart it.
  model_.SetOnline(false);
  model_.SetNextRetry(now_ + 5s);
  model_.SetLoadError("x");
  Advance(3s);
  EXPECT_EQ(shimmer.Count(), 1) << "refreshes never begin a running animation again";
  // A Loading page does not count down, even with a retry planned.
  EXPECT_FALSE(Overlay().CountdownRunning());

  // The offline page with no network pulses the dot and stops the shimmer.
  model_.SetPage(PageState::Offline);
  EXPECT_FALSE(running("Shimmer"));
  EXPECT_TRUE(running("Pulse"));
  model_.SetFailureMessage("y");
  model_.SetNextRetry(std::nullopt);
  EXPECT_EQ(pulse.Count(), 1);

  // The ring replaces the dot, and a hidden panel pulses nothing.
  model_.SetOnline(true);
  EXPECT_FALSE(running("Pulse"));
  // Offline once more, the pulse restarts, making its second start.
  model_.SetOnline(false);
  EXPECT_TRUE(running("Pulse"));
  // A hidden panel stops the pulse without starting anything else.
  model_.SetWindowVisible(false);
  EXPECT_FALSE(running("Pulse"));
  EXPECT_EQ(pulse.Count(), 2);
  EXPECT_TRUE(Overlay().RunningAnimations().empty());

  // Taken off its window, the overlay stops what runs; a later change decides again.
  model_.SetWindowVisible(true);
  model_.SetPage(PageState::Failed);
  model_.SetNextRetry(now_ + 30s);
  ASSERT_TRUE(Overlay().CountdownRunning());
  model_.SetPage(PageState::Loading);
  ASSERT_TRUE(running("Shimmer"));
  model_.SetPage(PageState::Failed);
  model_.SetPage(PageState::Loading);
  // Reparenting the widget into a holder and then off it is taken as leaving its window; running
  // animations stop.
  QWidget holder;
  auto* widget = static_cast<QWidget*>(View().Widget());
  widget->setParent(&holder);
  // The widget is unparented before holder is destroyed, or the holder's destructor would delete
  // the view's widget.
  widget->setParent(nullptr);
  EXPECT_FALSE(running("Shimmer"));
  EXPECT_TRUE(Overlay().RunningAnimations().empty());
  // The next model change decides again, starting the countdown and then the shimmer anew.
  model_.SetPage(PageState::Failed);
  EXPECT_TRUE(Overlay().CountdownRunning());
  model_.SetPage(PageState::Loading);
  EXPECT_TRUE(running("Shimmer"));
}

TEST_F(PageOverlayTest, AMissingAnimationIsAnError) {
  // Starting a name the markup has no animation for throws. Stopping one that exists does not.
  EXPECT_THROW(Overlay().Animate("Sparkle", true), Core::FormatError);
  EXPECT_NO_THROW(Overlay().Animate("Pulse", false));
}

TEST_F(PageOverlayTest, TheButtonsReachTheirActions) {
  int tryNow = 0, openInBrowser = 0, quit = 0;
  auto& actions = model_.Actions();
  // The model's actions are replaced by counters, so each click can be traced to exactly one
  // action.
  actions.TryNow = [&] { ++tryNow; };
  actions.OpenInBrowser = [&] { ++openInBrowser; };
  actions.Quit = [&] { ++quit; };
  // The launch runs on a worker thread.
  Tests::Box<std::string> launched;
  // Replaces the real launch, so nothing is opened and the URI is captured instead.
  Launcher::UseHandlerForTests([&](const std::string& uri) {
    launched.Set(uri);
    return true;
  });
  Tests::ReportLog reports;

  model_.SetPage(PageState::Failed);
  // In a failed page, the primary button is "Try again" and the secondary is "Open in browser".
  Click("PrimaryButton");
  Click("SecondaryButton");
  EXPECT_EQ(tryNow, 1);
  EXPECT_EQ(openInBrowser, 1);

  model_.SetPage(PageState::Offline);
  model_.SetOnline(false);
  // Offline with no network, the secondary button is "Try again" and is enabled.
  Click("SecondaryButton");
  EXPECT_EQ(tryNow, 2);
  model_.SetOnline(true);
  // With the network back, the same button is disabled, and the click must not reach TryNow.
  Click("SecondaryButton");
  EXPECT_EQ(tryNow, 2) << "a disabled button is deaf";

  model_.SetPage(PageState::NoWebView);
  Click("SecondaryButton");
  EXPECT_EQ(quit, 1);
  Click("PrimaryButton");
  // The launch happens on another thread, so the test polls until the handler has stored the URI.
  ASSERT_TRUE(WaitUntil([&] { return launched.Has(); }));
  EXPECT_EQ(launched.Get(), std::string(PageOverlay::DownloadPage));
  EXPECT_TRUE(reports.WaitFor("webview2 download opened").has_value());
  EXPECT_EQ(tryNow, 2);
  // The handler captures the local box, so it is cleared before the box goes out of scope.
  Launcher::UseHandlerForTests(nullptr);
}

TEST(SkeletonTest, TheShapesAreThePictureOfAnInbox) {
  // Built statically, with no model or view involved.
  const Skeleton skeleton = PageOverlay::BuildSkeleton();
  const QColor side(0xEB, 0xE6, 0xDC), line(0xEF, 0xED, 0xE8), picture(0xF1, 0xEE, 0xE8);
  using K = SkeletonKind;
  using A = SkeletonAlignment;
  // The fields are kind, fill, width (none means stretch), height, corner radius, alignment and
  // space below. The markup test bears this out: the stretched bar is 34 high plus 8 below, for
  // 42.
  const std::vector<SkeletonShape> expectedSide = {
      {K::Bar, side, 180, 26, 8, A::Left, 0}, {K::Bar, side, std::nullopt, 34, 10, A::Stretch, 8},
      {K::Bar, side, 156, 12, 6, A::Left, 0}, {K::Bar, side, 117, 12, 6, A::Left, 0},
      {K::Bar, side, 104, 12, 6, A::Left, 0}, {K::Bar, side, 130, 12, 6, A::Left, 0},
      {K::Bar, side, 109, 12, 6, A::Left, 0}, {K::Spacer, QColor(), std::nullopt, 16, 0, A::Left, 0},
      {K::Bar, side, 143, 12, 6, A::Left, 0}, {K::Bar, side, 125, 12, 6, A::Left, 0},
      {K::Bar, side, 114, 12, 6, A::Left, 0}};
  EXPECT_EQ(skeleton.Side, expectedSide);
  EXPECT_EQ(skeleton.Heading, (SkeletonShape{K::Bar, line, 160, 22, 8, A::Left, 0}));

  const double fractions[5][3] = {
      {0.34, 0.62, 0.8}, {0.28, 0.7, 0.74}, {0.4, 0.55, 0.84}, {0.3, 0.66, 0.7}, {0.36, 0.58, 0.78}};
  ASSERT_EQ(skeleton.Rows.size(), 5u);
  for (std::size_t r = 0; r < 5; ++r) {
    // A 36×36 round picture, then 14 before the text column, 9 between lines, and 2 above the
    // first line. The Lines are filled in below.
    SkeletonRow expected{{K::Ellipse, picture, 36, 36, 0, A::Left, 0}, 14, 9, 2, {}};
    for (std::size_t i = 0; i < 3; ++i)
      expected.Lines.push_back({fractions[r][i], i == 2 ? 0.7 : 1.0, 12, 6, line});
    EXPECT_EQ(skeleton.Rows[r], expected) << r;
  }
}

// The skeleton's shapes as the markup draws them, and the side column that narrow overlays drop.
TEST_F(PageOverlayTest, TheSkeletonIsDrawnAndItsSideColumnGoesBelow768) {
  // A Repeater is itself a child item of its parent, so it is dropped to leave only the drawn
  // shapes.
  const auto children = [](QQuickItem* panel) {
    std::vector<QQuickItem*> drawn;
    for (auto* child : panel->childItems())
      if (!child->inherits("QQuickRepeater")) drawn.push_back(child);
    return drawn;
  };
  // A width of 0 is an overlay not laid out yet, which counts as wide.
  for (const int width : {0, 767, 768, 1040}) {
    SCOPED_TRACE(width);
    View().Resize(QSize(width, 688));
    // Only 767 falls below the 768 breakpoint.
    const bool narrow = width == 767;
    EXPECT_EQ(Item("SideColumn")->width(), narrow ? 0 : 289);
    EXPECT_EQ(View().Find("SideBorder")->property("visible").toBool(), !narrow);
    // The main panel sits 8 beyond the column's right edge, or 8 beyond its x when the column is
    // collapsed.
    EXPECT_EQ(Item("MainPanel")->x(), Item("SideColumn")->x() + (narrow ? 0 : 289) + 8);
  }

  View().Resize(QSize(1040, 688));
  View().Grab();  // lays the markup out as it draws
  const auto side = children(Item("SidePanel"));
  ASSERT_EQ(side.size(), 11u);
  // The second entry is 42 because its 34-high bar has 8 below it.
  const double heights[] = {26, 42, 12, 12, 12, 12, 12, 16, 12, 12, 12};
  for (std::size_t i = 0; i < side.size(); ++i) EXPECT_EQ(side[i]->height(), heights[i]) << i;
  EXPECT_EQ(side[0]->width(), 180);
  EXPECT_EQ(side[1]->width(), Item("SidePanel")->width()) << "the wide button stretches";
  EXPECT_EQ(side[1]->childItems().at(0)->height(), 34) << "with 8 below it";
  EXPECT_EQ(side[1]->childItems().at(0)->property("radius").toDouble(), 10);
  EXPECT_FALSE(side[7]->childItems().at(0)->isVisible()) << "the gap draws nothing";
  // The gap takes its place between the two groups of lines.
  EXPECT_EQ(side[8]->y() - (side[6]->y() + 12), 10 + 16 + 10);
  EXPECT_EQ(side[2]->childItems().at(0)->property("color").value<QColor>(), QColor("#EBE6DC"));

  const auto main = children(Item("MainPanel"));
  // The heading followed by the five rows.
  ASSERT_EQ(main.size(), 6u);
  EXPECT_EQ(main[0]->width(), 160);
  EXPECT_EQ(main[0]->property("color").value<QColor>(), QColor("#EFEDE8"));
  // The first row: a 36-pixel round picture, then three lines over 34, 62 and 80 % of the text column.
  const auto row = main[1]->childItems();
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row[0]->width(), 36);
  // A radius of half the 36-pixel width makes the picture round.
  EXPECT_EQ(row[0]->property("radius").toDouble(), 18);
  EXPECT_EQ(row[0]->property("color").value<QColor>(), QColor("#F1EEE8"));
  EXPECT_EQ(row[1]->x(), 36 + 14);
  const auto lines = children(row[1]);
  ASSERT_EQ(lines.size(), 3u);
  const double fractions[] = {0.34, 0.62, 0.8};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i]->height(), 12);
    // The bar inside each line is the text column's width times its fraction. NEAR allows for
    // floating-point products.
    EXPECT_NEAR(lines[i]->childItems().at(0)->width(), row[1]->width() * fractions[i], 1e-9);
    EXPECT_EQ(lines[i]->opacity(), i == 2 ? 0.7 : 1.0);
  }
  // 9 between consecutive lines; the first line starts 2 below the top of its row.
  EXPECT_EQ(lines[1]->y() - (lines[0]->y() + 12), 9);
  EXPECT_EQ(lines[0]->y(), 2);
}

}  // namespace
}  // namespace Mossquill

#include "PageOverlayTests.moc"
