#include "App/AppHost.h"

#include <QCoreApplication>
#include <QObject>
#include <algorithm>
#include <coroutine>
#include <cstdlib>
#include <stdexcept>

#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Base/Settings.h"
#include "Errors.h"
#include "Notifications/Api.h"
#include "Notifications/Notifier.h"
#include "Notifications/WindowsDevice.h"
#include "Platform/Activation/AppActivation.h"
#include "Platform/Activation/AppInstance.h"
#include "Platform/Activation/Launcher.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/Faults.h"
#include "Platform/Runtime/Tasks.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/WebView/WebViewCore.h"
#include "Platform/Windowing/AppMenu.h"
#include "Shell/ShortcutController.h"
#include "Shell/TrayIcon.h"
#include "Shell/TrayMenu.h"
#include "UI/AppWindows.h"
#include "Update/StartAtSignIn.h"
#include "Update/Updater.h"
#include "Web/GoogleSignIn.h"
#include "Web/NavigationHandler.h"
#include "Web/PageRecovery.h"
#include "Web/PanelWindow.h"
#include "Web/WebController.h"

namespace Mossquill {

namespace {

constexpr char FirstRunKey[] = "firstRunShown";

DispatcherQueue& UiQueue() {
  auto* queue = DispatcherQueue::GetForCurrentThread();
  if (!queue) throw std::logic_error("the composition root is made on the UI thread");
  return *queue;
}

// Resumes the coroutine on a later turn of the UI queue, after what is already waiting there; never when
// the queue refuses work because the program is quitting.
struct NextTurn {
  DispatcherQueue& Queue;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const {
    Queue.TryEnqueue([handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}
};

// Copies not installed as a package are listed in the desktop's application menu, started through their
// launch path, beside the link scheme that names the same program.
void PlaceInMenu() {
  try {
    const std::string path = Config::LaunchPath();
    if (Config::Packaged() || path.empty()) return;
    const std::filesystem::path icon =
        QCoreApplication::applicationDirPath().toStdString() + "/Assets/AppIcon.png";
    if (AppMenu::Place({"Mossquill", path, icon})) Log::Info("the application menu starts " + path);
  } catch (...) {
    Log::Warn("application menu entry not placed: " + Faults::FullText(std::current_exception()));
  }
}

}  // namespace

AppHost::AppHost(LaunchOptions options, NotifierRegistration& notifications, Seams seams, SelfCheck selfCheck)
    : dispatcher_(UiQueue()),
      model_(AppModel::Shared()),
      launchClock_(seams.Clock),
      shownClock_(seams.Clock),
      exit_(std::move(seams.Exit)),
      selfCheck_(std::move(selfCheck)),
      notifications_(notifications) {
  launchClock_.Restart();
  signIn_ = std::make_unique<Mossquill::GoogleSignIn>();
  options_ = std::move(options);

  if (options_.CheckFolder) Config::UseBase(options_.CheckBase);

  window_ = std::make_unique<PanelWindow>(model_);
  web_ = std::make_unique<WebController>(window_->WebView(), model_, dispatcher_);
  // A check run never opens the profile a running copy holds; its offline run finds the online run's.
  if (options_.CheckFolder) web_->SetDataFolder(Config::Folder() / "check");
  if (options_.Offline)
    web_->SetExtraArguments(std::string("--proxy-server=127.0.0.1:9 --proxy-bypass-list=<-loopback>"));

  messageWindow_ = std::make_unique<Mossquill::MessageWindow>();
  shortcut_ = std::make_unique<Mossquill::ShortcutController>(*messageWindow_, model_);
  tray_ = std::make_unique<Mossquill::TrayIcon>(*messageWindow_);
  recovery_ = std::make_unique<PageRecovery>(*web_, model_, dispatcher_);
  windows_ = std::make_unique<AppWindows>(model_);

  MakeNotifications();

  web_->Answer = [this](Core::BridgeRequest request) { return AnswerPage(std::move(request)); };

  updater_ = std::make_unique<Updater>(model_, dispatcher_, HasArgument("--update-test"), options_.UpdateFeed,
                                       options_.UpdateKey);
  updater_->QuitAction = [this] { Quit(); };

  FillActions();
  Subscribe();
  WireSignIn();
}

AppHost::~AppHost() {
  lifetime_.End();
  context_.reset();
  subscriptions_.clear();
  signIn_->Navigate = nullptr;
  web_->Answer = nullptr;
  Reporter::Shared().CookieSource = nullptr;
  // The device reaches the notifier and the web view: it goes first.
  device_.reset();
  notifier_.reset();
  model_.Actions() = AppActions();
}

void AppHost::FillActions() {
  AppActions& actions = model_.Actions();
  actions.TogglePanel = [this] { Toggle("menu"); };
  actions.ShowPanel = [this] { Show("menu"); };
  actions.Reload = [this] { web_->Reload(); };
  actions.TryNow = [this] { recovery_->TryNow(); };
  // A page opened outside, as the page's own links are: a launch that fails is reported the same way.
  actions.OpenInBrowser = [this] {
    NavigationHandler::OpenOutside(web_->Current(), Core::LinkDecision::OpenOutside);
  };
  actions.TurnOnNotifications = [this] {
    Tasks::Forget(AnswerPage(Core::BridgeRequest{"menu", Core::BridgeAction::Allow}));
  };
  actions.SendTest = [this] { Tasks::Forget(device_->SendTest()); };
  actions.OpenNotificationSettings = [] { Notifier::OpenWindowsSettings(); };
  actions.ChooseNotifyingMail = [this] {
    web_->Open(std::string_view("/settings/notifications"));
    Show("settings");
  };
  actions.ShowSettings = [this] { windows_->ShowSettings(); };
  actions.ShowAbout = [this] { windows_->ShowAbout(); };
  actions.NewMessage = [this] {
    web_->Open(std::string_view("/inbox/compose"));
    Show("new message");
  };
  actions.ChangeShortcut = [this](const Core::Shortcut& shortcut) { return shortcut_->Change(shortcut); };
  actions.PauseShortcut = [this] { shortcut_->Pause(); };
  actions.ResumeShortcut = [this] { shortcut_->Resume(); };
  actions.CheckForUpdate = [this] { Tasks::Forget(updater_->Check(true)); };
  actions.RestartToUpdate = [this] { updater_->Restart("menu"); };
  actions.Quit = [this] { Quit(); };
}

void AppHost::Subscribe() {
  context_ = std::make_unique<QObject>();
  subscriptions_.push_back(shortcut_->Pressed.Add([this] { Toggle("shortcut"); }));
  subscriptions_.push_back(tray_->Clicked.Add([this] { Toggle("tray icon"); }));
  subscriptions_.push_back(tray_->MenuRequested.Add(
      [this](std::int32_t x, std::int32_t y) { TrayMenu::Open(*messageWindow_, x, y, model_); }));
  subscriptions_.push_back(web_->Escape.Add([this] { Hide("esc"); }));
  subscriptions_.push_back(
      model_.PropertyChanged.Add([this](AppProperty property) { OnModelChanged(property); }));
  QObject::connect(&window_->Window(), &AppWindow::Activated, context_.get(),
                   [this](WindowActivationState state) { OnPanelActivated(state); });
  QObject::connect(&window_->Window(), &AppWindow::Closing, context_.get(),
                   [this](WindowClosingArgs& args) { OnPanelClosing(args); });
  instance_ = AppInstance::GetCurrent();
  subscriptions_.push_back(instance_->AddActivatedListener(
      [this](const AppActivation& activation) { OnActivatedAgain(activation); }));
}

void AppHost::OnModelChanged(AppProperty property) {
  if (property == AppProperty::ShowInTray) {
    if (model_.ShowInTray()) {
      tray_->Show();
      // A failed add has been reported by the icon itself.
      if (tray_->Shown()) Reporter::Shared().Step("tray icon shown");
    } else {
      tray_->Hide();
      Reporter::Shared().Step("tray icon hidden");
    }
  } else if (property == AppProperty::NewMail) {
    // The icon redraws itself with the dot when it is shown.
    if (tray_->NewMail() != model_.NewMail()) tray_->SetNewMail(model_.NewMail());
  } else if (property == AppProperty::Delivery || property == AppProperty::NotificationPermission) {
    web_->Tell(device_->State());
  }
}

bool AppHost::HasArgument(std::string_view argument) const {
  return std::find(options_.Args.begin(), options_.Args.end(), argument) != options_.Args.end();
}

QCoro::Task<void> AppHost::Start() {
  const auto alive = lifetime_.Watch();
  std::exception_ptr failure;
  try {
    if (options_.CheckFolder) {
      if (!selfCheck_) throw Core::Error(NoSelfCheck);
      auto run = selfCheck_(*this, *options_.CheckFolder);
      co_await std::move(run);
      co_return;
    }
    SetUpShell();
    PlaceInMenu();

    StartAtSignIn::AtLaunch(model_);
    const bool firstRun = !options_.Background && !Settings::GetBool(FirstRunKey, false);
    const bool offscreen = options_.Background || firstRun;
    if (offscreen) {
      window_->StartOffscreen();
    } else {
      Show("launch");
    }
    if (firstRun) windows_->ShowFirstRun();

    // Starting the web view holds the UI thread for a while: the panel draws its first frame before.
    co_await NextTurn{dispatcher_};
    if (!alive) co_return;

    auto starting = web_->StartAsync();
    // The web view's start has run as far as it runs at once (its engine started, the page asked for): the
    // panel's layers load beside the page's load.
    window_->LoadLayers();
    const bool started = co_await std::move(starting);
    if (!alive) co_return;

    if (offscreen && !model_.WindowVisible()) window_->EndOffscreen();
    if (WebViewCore* core = web_->Core()) device_->Attach(*core);
    if (pendingLink_) {
      const Core::Uri link = *pendingLink_;
      pendingLink_.reset();
      web_->Open(link);
    }
    if (started) {
      AppActivation launch;
      launch.Args = options_.Args;
      signIn_->Handle(Mossquill::GoogleSignIn::FindLink(launch.ArgumentText()));
    }
    if (HasArgument("--installed")) Reporter::Shared().Step("installed", {{"build", Config::Build()}});
    updater_->Start();

    const auto& runtime = web_->RuntimeVersion();
    Reporter::Shared().Step("launched", {{"installed", Config::IsInstalled()},
                                         {"packaged", Config::Packaged()},
                                         {"background", options_.Background},
                                         {"ms", launchClock_.Elapsed().count()},
                                         {"webview", runtime && !runtime->empty() ? *runtime : "none"},
                                         {"started", started},
                                         {"shortcut", shortcut_->Working()},
                                         {"tray", tray_->Shown()},
                                         {"startAtSignIn", ToString(model_.Startup())}});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && alive) {
    Reporter::Shared().Error("launch failed", failure);
    // A self-check that could not finish ends the process with the exit code it has (1 until the results
    // were written), rather than leaving a run nothing would ever end.
    if (options_.CheckFolder) Quit();
  }
}

void AppHost::SetUpShell() {
  if (model_.ShowInTray()) tray_->Show();
  shortcut_->Start();
  Mossquill::GoogleSignIn::RegisterScheme();
}

QCoro::Task<bool> AppHost::StartHidden() {
  const auto alive = lifetime_.Watch();
  window_->StartOffscreen();
  auto starting = web_->StartAsync();
  window_->LoadLayers();
  const bool started = co_await std::move(starting);
  if (!alive) co_return started;
  if (!model_.WindowVisible()) window_->EndOffscreen();
  if (WebViewCore* core = web_->Core()) device_->Attach(*core);
  co_return started;
}

}  // namespace Mossquill
