#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "BuildConfig.h"
#include "Platform/Activation/Launcher.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/DisplayArea.h"
#include "Platform/Views/Markup.h"
#include "Platform/Views/SystemTheme.h"
#include "Platform/Windowing/WindowTable.h"
#include "Support/TestFiles.h"
#include "UI/AboutView.h"
#include "UI/FirstRunView.h"
#include "UI/SettingsView.h"
#include "UI/WindowStyle.h"
#include "ViewHost.h"

namespace Mossquill::Tests {
namespace {

using Names = std::vector<std::string>;

// A small window's view, its last control and what pressing that control asks for, with the fixture's model.
struct SmallView {
  const char* Name;
  const char* Last;
  const char* Press;
};
constexpr SmallView SmallViews[] = {{"settings", "UpdateButton", "check for update"},
                                    {"about", "Action", "check for update"},
                                    {"welcome", "OpenButton", "show panel"}};

// One of the program's views in a window dressed by the chrome, as the secondary-window host shows it, and
// the keyboard and the wheel as the user works them. The window opens on the given screen (nothing: the
// suite's own).
class Dressed {
 public:
  Dressed(std::unique_ptr<QObject> model, std::string_view markup, double width, QScreen* screen = nullptr)
      : model_(std::move(model)), window_(std::make_unique<AppWindow>()) {
    if (screen) Widget().move(screen->geometry().topLeft());
    frame_ = &WindowStyle::Apply(*window_, QStringLiteral("View"),
                                 WindowView{Markup::Resolve(markup), model_.get()}, width, false);
    window_->Show();
    EXPECT_TRUE(PumpUntil([&] { return frame_->Markup().IsVisible(); }));
    QCoreApplication::processEvents();
  }
  // The window first: its markup reads the model to the last.
  ~Dressed() { window_.reset(); }
  Dressed(const Dressed&) = delete;
  Dressed& operator=(const Dressed&) = delete;

  QWidget& Host() const { return *qobject_cast<QWidget*>(frame_->Markup().Widget()); }
  QQuickItem& Item(const char* name) const {
    return *qobject_cast<QQuickItem*>(frame_->Markup().Find(QString::fromLatin1(name)));
  }
  // The objectName of the element with the keyboard focus.
  std::string Focused() const {
    QQuickItem* item = Item("WindowFrame").window()->activeFocusItem();
    return item ? item->objectName().toStdString() : "<none>";
  }
  // The elements whose focus mark shows.
  Names Marked() const {
    Names marked;
    for (auto* mark : frame_->Markup().Root()->findChildren<QQuickItem*>(QStringLiteral("FocusMark")))
      if (mark->isVisible()) marked.push_back(mark->parentItem()->objectName().toStdString());
    return marked;
  }
  // A key pressed and let go on the window's content.
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&Host(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(&Host(), &release);
    QCoreApplication::processEvents();
  }
  // Tab until the named element has the focus; false when a round of the window never reaches it.
  bool TabTo(const char* name) const {
    for (int step = 0; step < 40 && Focused() != name; ++step) Key(Qt::Key_Tab);
    return Focused() == name;
  }
  // One notch of the wheel towards the user (down the view) over the middle of the content.
  void WheelDown() const {
    const QPointF at(Host().width() / 2.0, Host().height() / 2.0);
    QWheelEvent wheel(at, Host().mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&Host(), &wheel);
    QCoreApplication::processEvents();
  }
  // The element lies whole in the window below the title strip: the user sees all of it.
  bool InSight(const char* name) const {
    const QRectF bounds = frame_->Markup().BoundsOf(QString::fromLatin1(name));
    return bounds.top() >= WindowStyle::TitleStripHeight && bounds.bottom() <= Host().height();
  }
  // A click in the middle of the element, as the user's.
  void Click(const char* name) const {
    window_->ClickForTests(frame_->Markup().BoundsOf(QString::fromLatin1(name)).center());
    QCoreApplication::processEvents();
  }
  QRectF Bounds(const char* name) const { return frame_->Markup().BoundsOf(QString::fromLatin1(name)); }
  AppWindow& Window() const { return *window_; }
  bool MarkShown() const { return Item("ScrollMark").isVisible(); }
  // How far the view reaches below the window's bottom edge (device-independent pixels; less than 0: room
  // to spare).
  double Overrun() const {
    const QQuickItem& scroller = Item("Scroller");
    return scroller.property("contentHeight").toDouble() - scroller.height();
  }
  // The window a device-independent pixel lower, as a window manager that sizes windows in steps of device
  // pixels may leave it.
  void Shorten() const {
    Widget().resize(Widget().width(), Widget().height() - 1);
    QCoreApplication::processEvents();
  }
  // The frame and its view drawn afresh, as the self-check draws them; a null picture when they cannot be.
  QImage Picture() const {
    QImage image;
    bool done = false;
    auto draw = [](MarkupView& markup, QImage* out, bool* finished) -> QCoro::Task<void> {
      try {
        *out = co_await markup.Render(1.0);
      } catch (...) {
        *out = QImage();
      }
      *finished = true;
    };
    auto drawing = draw(frame_->Markup(), &image, &done);
    PumpUntil([&] { return done; });
    return image;
  }

 private:
  QWidget& Widget() const { return *WindowTable::WidgetOf(window_->Handle()); }

  std::unique_ptr<QObject> model_;
  std::unique_ptr<AppWindow> window_;
  WindowFrame* frame_ = nullptr;
};

class WindowKeyboardTest : public ::testing::Test {
 protected:
  WindowKeyboardTest() : model_(AppModel::Staged()) {
    model_->SetStartup(StartupState::Off);
    model_->SetNotificationPermission(NotificationPermission::NotAsked);
    model_->SetShowInTray(true);
    auto& actions = model_->Actions();
    actions.TurnOnNotifications = [this] { calls_.push_back("turn on notifications"); };
    actions.ShowPanel = [this] { calls_.push_back("show panel"); };
    actions.Quit = [this] { calls_.push_back("quit"); };
    actions.ChooseNotifyingMail = [this] { calls_.push_back("choose mail"); };
    actions.CheckForUpdate = [this] { calls_.push_back("check for update"); };
    actions.SetStartAtSignIn = [this](bool on) { calls_.push_back(on ? "start on" : "start off"); };
  }

  std::unique_ptr<Dressed> Settings(QScreen* screen = nullptr) const {
    return std::make_unique<Dressed>(std::make_unique<SettingsView>(*model_), SettingsView::Markup, 600,
                                     screen);
  }
  std::unique_ptr<Dressed> About(QScreen* screen = nullptr) const {
    return std::make_unique<Dressed>(std::make_unique<AboutView>(*model_), AboutView::MarkupAddress, 360,
                                     screen);
  }
  std::unique_ptr<Dressed> Welcome(QScreen* screen = nullptr) const {
    return std::make_unique<Dressed>(std::make_unique<FirstRunView>(*model_), FirstRunView::MarkupAddress,
                                     560, screen);
  }

  std::unique_ptr<Dressed> Open(const SmallView& view, QScreen* screen) const {
    const std::string_view name = view.Name;
    if (name == "settings") return Settings(screen);
    return name == "about" ? About(screen) : Welcome(screen);
  }

  // The suite's screen of that name ("150%", "200%": tests/UI/Main.cpp) as the only display, its work area
  // cut to height device-independent pixels (nothing: the whole screen), as panels would leave it.
  static QScreen* StageScreen(const char* name, std::optional<double> height = std::nullopt) {
    QScreen* found = nullptr;
    for (QScreen* screen : QGuiApplication::screens())
      if (screen->name() == QLatin1String(name)) found = screen;
    if (!found) return nullptr;
    const double ratio = found->devicePixelRatio();
    DisplayAreas::StageForTests(std::nullopt);
    std::optional<DisplayArea> display;
    for (const DisplayArea& each : DisplayAreas::All())
      if (each.Dpi == std::lround(ScreenDpi::Standard * ratio)) display = each;
    if (!display) return nullptr;
    if (height) display->WorkArea.setHeight(static_cast<int>(std::lround(*height * ratio)));
    DisplayAreas::StageForTests(std::vector<DisplayArea>{*display});
    return found;
  }

  StagedDesktop desktop_;
  std::unique_ptr<AppModel> model_;
  Names calls_;
};

// Every control is a tab stop, met in reading order, and only the focused one shows the focus mark. The frame
// holds the focus first, so no control starts out focused, and Shift+Tab goes the other way.
TEST_F(WindowKeyboardTest, TabWalksTheControlsInReadingOrderAndMarksTheFocusedOne) {
  struct Case {
    const char* View;
    std::function<std::unique_ptr<Dressed>()> Open;
    Names Round;
  };
  const Case cases[] = {
      {"settings",
       [this] { return Settings(); },
       {"WindowFrame", "Recorder", "StartupSwitch", "StartupSettings", "TraySwitch", "Quit",
        "NotificationsPrimary", "SendTest", "ChooseMail", "UpdateButton", "WindowFrame"}},
      {"about", [this] { return About(); }, {"WindowFrame", "Action", "WindowFrame"}},
      {"welcome",
       [this] { return Welcome(); },
       {"WindowFrame", "AskButton", "TaskbarButton", "OpenButton", "WindowFrame"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.View);
    for (const ElementTheme theme : {ElementTheme::Light, ElementTheme::Dark}) {
      desktop_.SetTheme(theme);
      const auto view = c.Open();
      EXPECT_EQ(view->Focused(), "WindowFrame") << "no control starts out focused";
      EXPECT_EQ(view->Marked(), Names{});

      const std::string start = view->Focused();
      Names visited{start};
      for (std::size_t step = 1; step < c.Round.size() + 2; ++step) {
        view->Key(Qt::Key_Tab);
        visited.push_back(view->Focused());
        const Names marked = view->Marked();
        EXPECT_EQ(marked, visited.back() == "WindowFrame" ? Names{} : Names{visited.back()})
            << "after Tab " << step;
        // The first control focused, as the user sees it (MOSSQUILL_VIEW_SHOTS names a folder for them).
        if (step == 1)
          SaveShot(view->Picture(), QString::fromLatin1(c.View) +
                                        (theme == ElementTheme::Dark ? "-focused-dark" : "-focused-light"));
        if (visited.back() == start) break;
      }
      EXPECT_EQ(visited, c.Round);

      view->Key(Qt::Key_Backtab, Qt::ShiftModifier);
      EXPECT_EQ(view->Focused(), c.Round[c.Round.size() - 2]) << "Shift+Tab from the frame: the last control";
    }
  }
}

// Space and Enter on a focused button or link run what a click runs; on a switch they flip it.
TEST_F(WindowKeyboardTest, SpaceAndEnterPressTheFocusedControl) {
  struct Case {
    const char* Control;
    int Key;
    Names Calls;
  };
  const struct {
    const char* View;
    std::function<std::unique_ptr<Dressed>()> Open;
    std::vector<Case> Presses;
  } views[] = {
      {"settings",
       [this] { return Settings(); },
       {{"StartupSwitch", Qt::Key_Space, {"start on"}},
        {"Quit", Qt::Key_Return, {"quit"}},
        {"NotificationsPrimary", Qt::Key_Space, {"turn on notifications"}},
        {"ChooseMail", Qt::Key_Enter, {"choose mail"}},
        {"UpdateButton", Qt::Key_Space, {"check for update"}}}},
      {"about", [this] { return About(); }, {{"Action", Qt::Key_Return, {"check for update"}}}},
      {"welcome",
       [this] { return Welcome(); },
       {{"AskButton", Qt::Key_Space, {"turn on notifications"}},
        {"OpenButton", Qt::Key_Enter, {"show panel"}}}},
  };
  for (const auto& v : views) {
    for (const auto& press : v.Presses) {
      SCOPED_TRACE(std::string(v.View) + " " + press.Control);
      const auto view = v.Open();
      ASSERT_TRUE(view->TabTo(press.Control));
      calls_.clear();
      view->Key(press.Key);
      EXPECT_EQ(calls_, press.Calls);
    }
  }

  // The tray switch flips the model's setting, both ways.
  const auto settings = Settings();
  ASSERT_TRUE(settings->TabTo("TraySwitch"));
  settings->Key(Qt::Key_Space);
  EXPECT_FALSE(model_->ShowInTray());
  settings->Key(Qt::Key_Enter);
  EXPECT_TRUE(model_->ShowInTray());
}

// A view taller than the work area lets the window grow no further: it scrolls inside the frame, below the
// title strip, by the wheel, by the keys and to the focused control, and its last control can be used.
TEST_F(WindowKeyboardTest, AViewTallerThanTheWindowScrollsSoItsLastControlIsReached) {
  const QRect work(0, 0, 1920, 400);
  DisplayAreas::StageForTests(std::vector<DisplayArea>{{work, work, 96}});
  model_->SetUpdate(UpdateState{UpdateKind::Manual, "1.1 (29)", std::nullopt, std::nullopt, std::nullopt});
  std::mutex lock;
  std::vector<std::string> opened;
  Launcher::UseHandlerForTests([&](const std::string& uri) {
    std::lock_guard guard(lock);
    opened.push_back(uri);
    return true;
  });

  const auto settings = Settings();
  ASSERT_EQ(settings->Window().ClientSize().height(), 360) << "90 % of the work area";
  ASSERT_FALSE(settings->InSight("UpdateButton")) << "the view must be taller than the window";
  const QRectF strip = settings->Bounds("DragArea");

  // The wheel.
  for (int notch = 0; notch < 60 && !settings->InSight("UpdateButton"); ++notch) {
    settings->WheelDown();
    PumpUntil([&] { return settings->InSight("UpdateButton"); }, std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(settings->InSight("UpdateButton")) << "the wheel never brought the last control into sight";
  EXPECT_EQ(settings->Bounds("DragArea"), strip) << "the title strip stays put";
  EXPECT_FALSE(settings->InSight("Recorder"));
  settings->Click("UpdateButton");
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard guard(lock);
    return !opened.empty();
  }));
  Launcher::UseHandlerForTests(nullptr);
  EXPECT_EQ(opened, std::vector<std::string>{Core::BuildConfig::DownloadPage});

  // The keys no control takes: Home and End, Page Up and Page Down.
  settings->Key(Qt::Key_Home);
  EXPECT_TRUE(settings->InSight("Recorder"));
  EXPECT_FALSE(settings->InSight("UpdateButton"));
  settings->Key(Qt::Key_End);
  EXPECT_TRUE(settings->InSight("UpdateButton"));
  SaveShot(settings->Picture(), QStringLiteral("settings-scrolled-light"));
  const double atEnd = settings->Bounds("Recorder").top();
  settings->Key(Qt::Key_PageUp);
  EXPECT_GT(settings->Bounds("Recorder").top(), atEnd);
  EXPECT_FALSE(settings->InSight("UpdateButton"));

  // The focus: each control the keyboard reaches is brought into sight, the last one too.
  settings->Key(Qt::Key_Home);
  ASSERT_EQ(settings->Focused(), "WindowFrame");
  for (int step = 0; step < 20; ++step) {
    settings->Key(Qt::Key_Tab);
    const std::string focused = settings->Focused();
    if (focused == "WindowFrame") break;
    EXPECT_TRUE(settings->InSight(focused.c_str())) << focused;
  }
  ASSERT_TRUE(settings->TabTo("UpdateButton"));
  EXPECT_TRUE(settings->InSight("UpdateButton"));
  settings->Key(Qt::Key_Tab);
  settings->Key(Qt::Key_Tab);
  EXPECT_EQ(settings->Focused(), "Recorder");
  EXPECT_TRUE(settings->InSight("Recorder")) << "back to the top";
}

// At 150 % and 200 %, a view taller than the work area lets its window grow no further: the frame knows the
// view is taller and scrolls it, by the keys, to the focused control and by the wheel, so that its last
// control comes whole into sight and can be pressed. Welcome at 200 % on a 1920 x 1080 screen is one such.
TEST_F(WindowKeyboardTest, AtEachScaleAViewTallerThanItsCappedWindowScrollsToItsLastControl) {
  const auto& [settings, about, welcome] = SmallViews;
  const struct {
    SmallView View;
    const char* Screen;
    double WorkHeight;  // device-independent pixels: 720 and 540 are a 1920 x 1080 screen's
  } cases[] = {
      {settings, "150%", 720}, {settings, "200%", 540}, {about, "150%", 200},
      {about, "200%", 200},    {welcome, "150%", 400},  {welcome, "200%", 540},
  };
  // A case that fails ends there; the next one still runs.
  const auto check = [&](const auto& c) {
    SCOPED_TRACE(std::string(c.View.Name) + " at " + c.Screen);
    QScreen* screen = StageScreen(c.Screen, c.WorkHeight);
    ASSERT_NE(screen, nullptr) << "the suite has no screen " << c.Screen;
    const auto view = Open(c.View, screen);
    const long work = std::lround(c.WorkHeight * screen->devicePixelRatio());
    ASSERT_EQ(view->Window().ClientSize().height(), std::lround(work * 0.9)) << "90 % of the work area";
    ASSERT_FALSE(view->InSight(c.View.Last)) << "the view must be taller than its window";
    EXPECT_GT(view->Overrun(), 1) << "the frame takes the view for one that fits";
    EXPECT_TRUE(view->MarkShown());
    const QRectF strip = view->Bounds("DragArea");

    view->Key(Qt::Key_End);
    EXPECT_TRUE(view->InSight(c.View.Last)) << "End";
    view->Key(Qt::Key_Home);
    EXPECT_FALSE(view->InSight(c.View.Last)) << "Home";

    ASSERT_TRUE(view->TabTo(c.View.Last));
    EXPECT_TRUE(view->InSight(c.View.Last)) << "Tab";
    view->Key(Qt::Key_Home);

    for (int notch = 0; notch < 60 && !view->InSight(c.View.Last); ++notch) view->WheelDown();
    ASSERT_TRUE(view->InSight(c.View.Last)) << "the wheel never brought the last control into sight";
    EXPECT_EQ(view->Bounds("DragArea"), strip) << "the title strip stays put";
    SaveShot(view->Window().Grab(), QString::fromLatin1(c.View.Name) + "-" +
                                        QString::fromLatin1(c.Screen).remove('%') + "-scrolled-to-the-end");
    calls_.clear();
    view->Click(c.View.Last);
    EXPECT_EQ(calls_, Names{c.View.Press});
  };
  for (const auto& c : cases) check(c);
}

// A window of whole device-independent pixels, sized by a window manager in steps of device pixels, can end
// a pixel lower than the view it fits. At 150 % and 200 % such a view shows no scroll mark and stays put
// under the keys, the wheel and the focus; two pixels short, it scrolls.
TEST_F(WindowKeyboardTest, AtEachScaleAViewThatFitsToWithinAPixelNeitherScrollsNorShowsTheMark) {
  const auto check = [&](const SmallView& small, const char* scale) {
    SCOPED_TRACE(std::string(small.Name) + " at " + scale);
    QScreen* screen = StageScreen(scale);
    ASSERT_NE(screen, nullptr) << "the suite has no screen " << scale;
    const auto view = Open(small, screen);
    ASSERT_LE(view->Overrun(), 0) << "the window must hold the whole view";
    EXPECT_FALSE(view->MarkShown());

    view->Shorten();
    ASSERT_GT(view->Overrun(), 0);
    EXPECT_FALSE(view->MarkShown()) << "a pixel short";
    const QRectF top = view->Bounds("Content");
    view->Key(Qt::Key_End);
    view->WheelDown();
    ASSERT_TRUE(view->TabTo(small.Last));
    EXPECT_EQ(view->Bounds("Content"), top) << "the view stays put";

    view->Shorten();
    EXPECT_TRUE(view->MarkShown()) << "two pixels short";
    view->Key(Qt::Key_End);
    EXPECT_LT(view->Bounds("Content").top(), top.top()) << "two pixels short, End scrolls";
  };
  for (const char* scale : {"150%", "200%"})
    for (const SmallView& small : SmallViews) check(small, scale);
}

}  // namespace
}  // namespace Mossquill::Tests
