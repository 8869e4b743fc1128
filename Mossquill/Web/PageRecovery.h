#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "DateTime.h"
#include "Platform/Runtime/Event.h"
#include "Platform/Runtime/Lifetime.h"

class QString;

namespace Mossquill {

class AppModel;
enum class AppProperty : std::int32_t;
class DispatcherQueue;
class DispatcherQueueTimer;
class WebController;

// Brings the page back after it went offline or failed to load: keeps the model's Online in step with the
// network, reloads when the network returns, when the panel is opened and on a one-shot timer while the
// panel is visible, each wait a step further along the retry ladder and announced in NextRetry. It learns
// how a reload went only from the model's Page and Reloading. UI thread; the network's notice may come on
// any thread and is posted to the queue. Raises nothing: a reload's outcome is the web controller's.
class PageRecovery {
 public:
  // The current local time with its offset.
  using Clock = std::function<Core::DateTimeOffset()>;

  // Null clock: the system's local time.
  PageRecovery(WebController& web, AppModel& model, DispatcherQueue& dispatcher, Clock clock = {});
  ~PageRecovery();
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

  // The user's "try again".
  void TryNow();
  // Reloads at once when the page needs it and no reload runs; always drops a planned retry.
  void TryAgain(std::string_view why);
  // Plans the next retry while the page needs a load and the panel is visible; else drops a planned one.
  void Schedule();
  // The page is Offline or Failed.
  bool NeedsLoad() const;

 private:
  void OnModelChanged(AppProperty property);
  void OnNetworkChanged(bool available);
  void StopTimer();
  Core::DateTimeOffset Now() const;

  WebController& web_;
  AppModel& model_;
  Clock clock_;
  std::unique_ptr<DispatcherQueueTimer> timer_;
  std::int32_t tries_ = 0;
  Subscription modelListener_;
  std::uint64_t networkListener_ = 0;
  // The network's notice arrives on another thread and is handled later on the queue.
  Lifetime lifetime_;
};

}  // namespace Mossquill
