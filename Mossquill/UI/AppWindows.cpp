/*
 * Keeps at most one window per key (settings, about, first run) in a process-wide registry. Show
 * reuses an open window, or makes one from its content factory, and then brings it forward. A
 * closed window moves from Open to Ending, and its objects are destroyed later from the event
 * loop, once its own close has returned. When the application quits, every window still held ends
 * while Qt still exists. If the process ends another way, the registry releases the windows rather
 * than destroying them.
 */
#include "UI/AppWindows.h"

#include <QCoreApplication>
#include <exception>
#include <map>
#include <vector>

#include "Base/AppModel.h"
#include "Base/Reporter.h"
#include "Base/Settings.h"
#include "Errors.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/Markup.h"
#include "Platform/Windowing/Native.h"
#include "UI/AboutView.h"
#include "UI/Desktops.h"
#include "UI/FirstRunView.h"
#include "UI/SettingsView.h"
#include "UI/WindowStyle.h"

namespace Mossquill {

namespace {

// Set before the first-run window opens, whether or not it then opens.
constexpr char FirstRunShownKey[] = "firstRunShown";

// An open window and its view's model; the window, drawing the model, ends first.
struct OpenWindow {
  std::unique_ptr<QObject> Model;
  std::unique_ptr<AppWindow> Window;
};

using OpenWindows = std::map<std::string, std::unique_ptr<OpenWindow>, std::less<>>;

struct Windows {
  OpenWindows Open;
  // Closed, ending once their own close has returned.
  std::vector<std::unique_ptr<OpenWindow>> Ending;

  // Widgets cannot end after the application object: what is still there when the process ends without
  // quitting its loop is left to the system.
  ~Windows() {
    for (auto& entry : Open) (void)entry.second.release();
    for (auto& entry : Ending) (void)entry.release();
  }
};

void EndAll();

Windows& State() {
  static Windows windows;
  // The connection to aboutToQuit is made once, on the first call. None is made when no
  // application object exists yet.
  static const bool ending = [] {
    // Windows still open when the program quits end while everything beneath them is still there.
    if (auto* app = QCoreApplication::instance())
      QObject::connect(app, &QCoreApplication::aboutToQuit, app, EndAll);
    return true;
  }();
  (void)ending;
  return windows;
}

void EndClosed() {
  std::vector<std::unique_ptr<OpenWindow>> ending;
  // The list is moved out first, and its windows end when this function returns; State().Ending is
  // left empty meanwhile.
  ending.swap(State().Ending);
}

void EndAll() {
  OpenWindows open;
  // The open windows end after the closed ones, when this function returns.
  open.swap(State().Open);
  EndClosed();
}

// After Closed the window is gone for the program; its objects end once its own close has returned.
void Forget(const std::string& key, const AppWindow* window) {
  auto& state = State();
  const auto found = state.Open.find(key);
  // A key now held by another window, or a window already forgotten, is left alone.
  if (found == state.Open.end() || found->second->Window.get() != window) return;
  state.Ending.push_back(std::move(found->second));
  state.Open.erase(found);
  // Queued, so the objects end only after this Closed handler and the close that raised it have
  // returned.
  QMetaObject::invokeMethod(QCoreApplication::instance(), EndClosed, Qt::QueuedConnection);
}

AppWindow& Make(std::string_view key, const QString& title, const AppWindows::ContentFactory& factory,
                double width, bool resizable) {
  // Show catches this and reports it.
  if (!factory) throw Core::InvalidOperationError("no view for the window \"" + std::string(key) + "\"");
  auto made = std::make_unique<OpenWindow>();
  made->Window = std::make_unique<AppWindow>();
  // Each opening makes a new view model, and the window's entry owns it.
  WindowContent content = factory();
  made->Model = std::move(content.Model);
  WindowStyle::Apply(*made->Window, title, WindowView{content.Markup, made->Model.get()}, width, resizable);
  AppWindow& window = *made->Window;
  // The window as context ends the connection along with the window. The key is copied, since the
  // caller's view may not outlive it.
  QObject::connect(&window, &AppWindow::Closed, &window,
                   [key = std::string(key), target = &window] { Forget(key, target); });
  State().Open.emplace(std::string(key), std::move(made));
  return window;
}

}  // namespace

AppWindows::AppWindows(AppModel& model)
    : SettingsContent([&model] {
        return WindowContent{Markup::Resolve(SettingsView::Markup), std::make_unique<SettingsView>(model)};
      }),
      AboutContent([&model] {
        return WindowContent{Markup::Resolve(AboutView::MarkupAddress), std::make_unique<AboutView>(model)};
      }),
      FirstRunContent([&model] {
        return WindowContent{Markup::Resolve(FirstRunView::MarkupAddress),
                             std::make_unique<FirstRunView>(model)};
      }) {}

void AppWindows::ShowSettings() const {
  Show(SettingsKey, QStringLiteral("Mossquill Settings"), SettingsContent, 600, true);
}

void AppWindows::ShowAbout() const {
  Show(AboutKey, QStringLiteral("About Mossquill"), AboutContent, 360, false);
}

void AppWindows::ShowFirstRun() const {
  Settings::SetBool(FirstRunShownKey, true);
  Show(FirstRunKey, QStringLiteral("Welcome to Mossquill"), FirstRunContent, 560, false);
}

void AppWindows::Show(std::string_view key, const QString& title, const ContentFactory& factory, double width,
                      bool resizable) {
  try {
    AppWindow* window = Find(key);
    // An open window is reused and only brought forward; its title, width and content stay as
    // first made.
    if (!window) window = &Make(key, title, factory, width, resizable);
    const WindowHandle handle = window->Handle();
    // The window is moved to the current virtual desktop before it is shown, activated and put in
    // front.
    Desktops::BringToCurrent(handle);
    window->Show();
    window->Activate();
    Native::SetForegroundWindow(handle);
    Reporter::Shared().Step("window opened", {{"window", key}});
  } catch (...) {
    Reporter::Shared().Error("window didn't open", std::current_exception(), {{"window", key}});
  }
}

AppWindow* AppWindows::Find(std::string_view key) {
  auto& open = State().Open;
  const auto found = open.find(key);
  // Closed windows have already left Open, so they are never found.
  return found == open.end() ? nullptr : found->second->Window.get();
}

}  // namespace Mossquill
