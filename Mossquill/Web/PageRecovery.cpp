#include "Web/PageRecovery.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <string>

#include "Base/AppModel.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Platform/Network/NetworkAvailability.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/DispatcherQueueTimer.h"
#include "Retry.h"
#include "Web/WebController.h"

namespace Mossquill {

namespace {

// The core keeps only UTC; the offset is the system zone's at that instant, read together with it.
Core::DateTimeOffset LocalNow() {
  const QDateTime now = QDateTime::currentDateTime();
  return Core::DateTimeOffset::FromUnixMilliseconds(now.toMSecsSinceEpoch())
      .ToOffset(now.offsetFromUtc() / 60);
}

}  // namespace

PageRecovery::PageRecovery(WebController& web, AppModel& model, DispatcherQueue& dispatcher, Clock clock)
    : web_(web), model_(model), clock_(std::move(clock)), timer_(dispatcher.CreateTimer()) {
  timer_->SetRepeating(false);
  timer_->OnTick([this] { TryAgain("timer"); });

  model_.SetOnline(NetworkAvailability::IsAvailable());
  // The watch is taken here, on the UI thread: the notice's thread only copies it.
  networkListener_ =
      NetworkAvailability::Subscribe([this, &dispatcher, alive = lifetime_.Watch()](bool available) {
        dispatcher.TryEnqueue([this, alive, available] {
          if (alive) OnNetworkChanged(available);
        });
      });
  modelListener_ = model_.PropertyChanged.Add([this](AppProperty property) { OnModelChanged(property); });
}

PageRecovery::~PageRecovery() {
  lifetime_.End();
  NetworkAvailability::Unsubscribe(networkListener_);
  timer_->Stop();
}

bool PageRecovery::NeedsLoad() const {
  const PageState page = model_.Page();
  return page == PageState::Offline || page == PageState::Failed;
}

void PageRecovery::TryNow() {
  TryAgain("try again");
}

void PageRecovery::TryAgain(std::string_view why) {
  StopTimer();
  if (!NeedsLoad() || model_.Reloading()) return;
  ++tries_;
  Log::Info("page: trying again (" + std::string(why) + ", try " + std::to_string(tries_) + ")");
  web_.Reload();
}

void PageRecovery::Schedule() {
  StopTimer();
  if (!NeedsLoad() || !model_.WindowVisible()) return;
  const Core::Ticks delay = Core::Retry::OfflineDelay(tries_);
  model_.SetNextRetry(Now() + delay);
  timer_->SetInterval(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
  timer_->Start();
}

void PageRecovery::StopTimer() {
  timer_->Stop();
  model_.SetNextRetry(std::nullopt);
}

Core::DateTimeOffset PageRecovery::Now() const {
  return clock_ ? clock_() : LocalNow();
}

void PageRecovery::OnModelChanged(AppProperty property) {
  const bool page = property == AppProperty::Page;
  const bool window = property == AppProperty::WindowVisible;
  if (page || window) Schedule();
  // Opening the panel does not wait for the retry just planned.
  if (window && model_.WindowVisible() && NeedsLoad()) TryAgain("window opened");
  if (page && model_.Page() == PageState::Ready) tries_ = 0;
  // A reload that ended without bringing the page back plans the next one, a step further along.
  if (property == AppProperty::Reloading && !model_.Reloading() && NeedsLoad()) Schedule();
}

void PageRecovery::OnNetworkChanged(bool available) {
  const bool wasOnline = model_.Online();
  model_.SetOnline(available);
  if (!available || wasOnline) return;
  Reporter::Shared().Step("back online", {{"page", ToString(model_.Page())}});
  if (NeedsLoad()) TryAgain("back online");
}

}  // namespace Mossquill
