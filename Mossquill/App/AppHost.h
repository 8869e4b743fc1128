#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qcorotask.h>

#include "App/LaunchOptions.h"
#include "Base/Stopwatch.h"
#include "Bridge.h"
#include "Platform/Runtime/Event.h"
#include "Platform/Runtime/Lifetime.h"
#include "Shell/MessageWindow.h"
#include "Uri.h"

class QObject;

namespace Mossquill {

class Api;
class AppInstance;
class AppModel;
class AppWindows;
class DispatcherQueue;
class GoogleSignIn;
class Notifier;
class NotifierRegistration;
class PageRecovery;
class PanelWindow;
class ShortcutController;
class TrayIcon;
class Updater;
class WebController;
class WindowsDevice;
struct AppActivation;
struct WindowClosingArgs;
enum class AppProperty : std::int32_t;
enum class WindowActivationState : std::int32_t;

// The composition root: makes the long-lived components in a fixed order, hands each what it needs of the
// others, fills the model's action slots, and runs the start, the showing and hiding of the panel, the
// page's notification requests, repeated activations and the quit. UI thread.
class AppHost {
 public:
  // What tests replace: the clock both stopwatches read, and leaving the application's event loop.
  struct Seams {
    Stopwatch::Clock Clock;      // null: the steady clock
    std::function<void()> Exit;  // null: the application exits with 0
  };
  // The self-check run in self-check mode instead of the normal start; it ends the process itself. The entry
  // hands it in, as the self-check stands above the composition root.
  using SelfCheck = std::function<QCoro::Task<void>(AppHost& host, std::string folder)>;

  static constexpr std::chrono::milliseconds ClickAwayGrace{500};

  // Raises the message window's error when it cannot be made.
  // notifications is the entry's registration with the notification centre, made before the host and
  // outliving it.
  AppHost(LaunchOptions options, NotifierRegistration& notifications, Seams seams = {},
          SelfCheck selfCheck = {});
  ~AppHost();
  AppHost(const AppHost&) = delete;
  AppHost& operator=(const AppHost&) = delete;

  // The start-up sequence; its errors are recorded as "launch failed", never raised.
  QCoro::Task<void> Start();
  // The tray icon, the global shortcut and the link scheme, which every start sets up first. A self-check is
  // handed the host before them, and sets them up once it has noted what the user's profile holds.
  void SetUpShell();
  // Starts the web view with the panel off screen; whether it started. Errors reach the caller.
  QCoro::Task<bool> StartHidden();

  // The source word becomes the "source" of the "opened" and "hidden" reports.
  void Show(std::string_view source);
  void Hide(std::string_view source);
  void Toggle(std::string_view source);
  // The page's notification requests, and the tray menu's turn-on item.
  QCoro::Task<Core::NotificationsState> AnswerPage(Core::BridgeRequest request);
  // Another start handed its activation to this copy, or a link to the program's scheme was opened.
  void OnActivatedAgain(const AppActivation& activation);
  // A notification's link: opened in the panel, or kept until the web view has started.
  void OpenLink(const Core::Uri& uri);
  void Quit();
  // The self-check puts its own handler in place of the Google sign-in's start, so no browser opens; an
  // empty handler puts the start back.
  void ReplaceGoogleSignInStart(std::function<void(const std::optional<Core::Uri>&)> handler);

  const LaunchOptions& Options() const { return options_; }
  AppModel& Model() const { return model_; }
  PanelWindow& Window() const { return *window_; }
  WebController& Web() const { return *web_; }
  Mossquill::MessageWindow& MessageWindow() const { return *messageWindow_; }
  Mossquill::ShortcutController& ShortcutController() const { return *shortcut_; }
  Mossquill::TrayIcon& TrayIcon() const { return *tray_; }
  Mossquill::GoogleSignIn& GoogleSignIn() const { return *signIn_; }
  Mossquill::Notifier& Notifier() const { return *notifier_; }
  WindowsDevice& Device() const { return *device_; }
  bool Quitting() const { return quitting_; }
  const std::optional<Core::Uri>& PendingLink() const { return pendingLink_; }

  static constexpr const char* NoSelfCheck = "The self-check isn’t part of this build of Mossquill.";

 private:
  void FillActions();
  // The sign-in hand-off and start at sign-in: their event, callback and action slots (AppHostSignIn.cpp).
  void WireSignIn();
  // A sign-in link among a launch's arguments or as a link activation; nothing when there is none.
  static std::optional<std::string> SignInLink(const AppActivation& activation);
  void Subscribe();
  void OnModelChanged(AppProperty property);
  void OnPanelActivated(WindowActivationState state);
  void OnPanelClosing(WindowClosingArgs& args);
  // The notifier and the device registration, and what each needs of the web view (AppHostNotifications.cpp).
  void MakeNotifications();
  bool HasArgument(std::string_view argument) const;

  DispatcherQueue& dispatcher_;
  AppModel& model_;
  Stopwatch launchClock_;
  Stopwatch shownClock_;
  LaunchOptions options_;
  std::function<void()> exit_;
  SelfCheck selfCheck_;
  std::function<void(const std::optional<Core::Uri>&)> signInStart_;
  std::optional<Core::Uri> pendingLink_;
  bool quitting_ = false;
  bool shownBefore_ = false;
  bool hiding_ = false;

  NotifierRegistration& notifications_;
  std::unique_ptr<Mossquill::GoogleSignIn> signIn_;
  std::unique_ptr<PanelWindow> window_;
  std::unique_ptr<WebController> web_;
  std::unique_ptr<Mossquill::MessageWindow> messageWindow_;
  std::unique_ptr<Mossquill::ShortcutController> shortcut_;
  std::unique_ptr<Mossquill::TrayIcon> tray_;
  std::unique_ptr<PageRecovery> recovery_;
  std::unique_ptr<AppWindows> windows_;
  std::unique_ptr<Api> api_;  // outlives its users below
  std::unique_ptr<Mossquill::Notifier> notifier_;
  std::unique_ptr<WindowsDevice> device_;
  std::unique_ptr<Updater> updater_;

  std::shared_ptr<AppInstance> instance_;
  // The host's listeners to its components; they end first when the host goes.
  std::vector<Subscription> subscriptions_;
  // Qt connections to the panel end with it, before the components go.
  std::unique_ptr<QObject> context_;
  // Work that resumes later checks that the host still lives.
  Lifetime lifetime_;
};

}  // namespace Mossquill
