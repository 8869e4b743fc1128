// AppHost: showing and hiding the panel, the page's requests, repeated activations and the quit.
#include <QCoreApplication>

#include "App/AppHost.h"
#include "Base/AppModel.h"
#include "Base/Reporter.h"
#include "Notifications/Notifier.h"
#include "Notifications/NotifierRegistration.h"
#include "Platform/Activation/AppActivation.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Windowing/Native.h"
#include "Shell/ShortcutController.h"
#include "Shell/TrayIcon.h"
#include "UI/Desktops.h"
#include "Web/GoogleSignIn.h"
#include "Web/PanelWindow.h"
#include "Web/WebController.h"

namespace Mossquill {

// The time since launch is read on entry, before the work of showing. EndOffscreen brings back a
// panel that StartHidden placed off screen.
void AppHost::Show(std::string_view source) {
  const auto sinceLaunch = launchClock_.Elapsed().count();
  window_->EndOffscreen();
  // Every showing passes here, a panel already shown included: none keeps a menu left open before it.
  window_->CloseMenu();
  Desktops::BringToCurrent(window_->Handle());
  window_->Window().Show();
  window_->Window().Activate();
  Native::SetForegroundWindow(window_->Handle());
  // Whatever had the keyboard when the panel was last shown, typing and Escape now go to the page.
  window_->FocusPage();
  // Restarting here makes both the click-away grace and the "hidden" report's seconds count from
  // this showing.
  shownClock_.Restart();
  // Only the process's first call reports "first" as true.
  const bool first = !shownBefore_;
  shownBefore_ = true;
  model_.SetWindowVisible(true);
  model_.SetNewMail(false);
  Reporter::Shared().Step("opened", {{"source", source},
                                     {"page", ToString(model_.Page())},
                                     {"first", first},
                                     {"sinceLaunchMs", sinceLaunch}});
}

void AppHost::Hide(std::string_view source) {
  // Hiding takes the activation away, and that deactivation must not hide the panel a second time.
  if (!model_.WindowVisible() || hiding_) return;
  // The guard clears hiding_ when Hide returns or throws. While it is set, a deactivation raised
  // by the steps below reaches Hide and returns at once.
  struct Hiding {
    bool& Flag;
    explicit Hiding(bool& flag) : Flag(flag) { Flag = true; }
    ~Hiding() { Flag = false; }
  } hiding(hiding_);
  // The place is saved while the window is still shown, before it is hidden.
  window_->SavePlace();
  window_->Window().Hide();
  model_.SetWindowVisible(false);
  // The count is truncated to whole seconds, so a panel shown for 1.9 s reports 1.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(shownClock_.Elapsed()).count();
  Reporter::Shared().Step("hidden", {{"source", source}, {"seconds", seconds}});
}

void AppHost::Toggle(std::string_view source) {
  if (model_.WindowVisible()) {
    Hide(source);
  } else {
    Show(source);
  }
}

// Only a deactivation can hide the panel. The grace ignores one that comes just after a showing:
// at 300 ms, 300 > 500 is false and the panel stays.
void AppHost::OnPanelActivated(WindowActivationState state) {
  if (state != WindowActivationState::Deactivated) return;
  if (model_.WindowVisible() && !model_.KeepOpen() && !quitting_ && shownClock_.Elapsed() > ClickAwayGrace)
    Hide("click away");
}

// Outside a quit, closing is cancelled and becomes a hide. While quitting_ is set, the close goes
// ahead.
void AppHost::OnPanelClosing(WindowClosingArgs& args) {
  if (quitting_) return;
  args.Cancel = true;
  Hide("close button");
}

// A null core means the web view has not started. Only the latest link is kept, because a later
// one overwrites it. The panel is shown in both cases.
void AppHost::OpenLink(const Core::Uri& uri) {
  if (web_->Core()) {
    web_->Open(uri);
  } else {
    pendingLink_ = uri;
  }
  Show("notification");
}

// The kind and link are copied out because the activation is only borrowed for this call. The
// queued work returns early if the host is gone, and also when the sign-in accepts the link as its
// hand-off.
void AppHost::OnActivatedAgain(const AppActivation& activation) {
  const auto alive = lifetime_.Watch();
  const ActivationKind kind = activation.Kind;
  auto link = SignInLink(activation);
  dispatcher_.TryEnqueue([this, alive, kind, link = std::move(link)] {
    if (!alive) return;
    if (signIn_->Handle(link)) return;
    Reporter::Shared().Step("opened again",
                            {{"kind", std::string(NameOf(kind))}, {"tray", model_.ShowInTray()}});
    if (model_.ShowInTray()) {
      Show("opened again");
    } else {
      model_.Actions().ShowSettings();
    }
  });
}

// quitting_ is set first, so the closing and click-away handlers leave the panel alone during the
// quit. The report is saved before the event loop is left.
void AppHost::Quit() {
  quitting_ = true;
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(launchClock_.Elapsed()).count();
  Reporter::Shared().Step("quit", {{"minutes", minutes}});
  Reporter::Shared().SaveNow();
  notifications_.End();
  tray_->Hide();
  shortcut_->Unregister();
  if (exit_) {
    exit_();
  } else {
    QCoreApplication::exit(0);
  }
}

}  // namespace Mossquill
