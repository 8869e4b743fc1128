#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include "DateTime.h"
#include "LiveTicket.h"
#include "Notice.h"
#include "Platform/Runtime/Cancellation.h"
#include "Platform/Runtime/Event.h"
#include "Platform/Runtime/Lifetime.h"

namespace Mossquill {

class Api;

class WebSocket;

// Where the live connection stands; the device registration maps it onto its delivery state.
enum class LiveState { Off = 0, Connecting = 1, Live = 2, Waiting = 3 };
std::string_view ToString(LiveState state);

// Keeps one registered device subscribed to the service's real-time channel: fetches a ticket, opens the
// WebSocket it names, subscribes, hands every data event over as a notice, catches up on what was missed
// after every subscription, renews the ticket before it expires, and after any failure waits with the shared
// back-off and starts again, until it is stopped or the service no longer knows the device. Failures are
// reported (repeated ones at the 1st and every 10th), never raised. UI thread only: every wait resumes there
// and the events are raised there. Destroying it ends whatever runs, quietly.
class LiveConnection {
 public:
  static constexpr std::chrono::minutes DefaultKeepAlive{5};
  static constexpr std::chrono::seconds KeepAliveMargin{10};
  static constexpr std::chrono::seconds OpenLimit{15};
  static constexpr std::chrono::seconds HandshakeWindow{15};
  static constexpr std::chrono::seconds CloseLimit{2};
  static constexpr std::chrono::hours CatchUpWithoutStamp{1};
  // The settings key: the UTC time of the last notice taken or the last catch-up.
  static constexpr std::string_view LastHeardKey = "liveLastHeard";

  // api outlives the connection.
  LiveConnection(std::string deviceId, const Api& api);
  ~LiveConnection();
  LiveConnection(const LiveConnection&) = delete;
  LiveConnection& operator=(const LiveConnection&) = delete;

  const std::string& DeviceId() const { return deviceId_; }
  Core::Ticks KeepAlive() const { return keepAlive_; }
  std::int32_t Failures() const { return failures_; }
  // The device registration restarts the back-off when the PC wakes or the network returns.
  void SetFailures(std::int32_t failures) { failures_ = failures; }
  // Set by the creator before the first Connect; Stop clears it.
  bool Running() const { return running_; }
  void SetRunning(bool running) { running_ = running; }

  // Starts a new attempt, ending the one before and any retry wait; returns at once.
  void Connect();
  // Stops for good, quietly, until Running is set and Connect called again.
  void Stop();

  // One data event: the notice is handed over and "liveLastHeard" stamped; a notice that cannot be read is
  // reported and skipped.
  void Take(const std::string& eventText);
  // Fetches what was missed since "liveLastHeard" (else the last hour) and hands it over; returns at once.
  void CatchUp();

  Event<const Core::Notice&> NoticeArrived;
  Event<const std::vector<Core::Notice>&> Missed;
  Event<bool> Gone;  // signed out: the ticket was refused with 401 (else 404)
  Event<LiveState> StateChanged;

  // "closed: " + the status (a word for the codes that have one) + " " + the description.
  static std::string CloseText(std::optional<std::uint16_t> status,
                               const std::optional<std::string>& description);
  // The stamp's form: ISO 8601, seven fractional digits, the offset.
  static std::string Stamp(const Core::DateTimeOffset& time);

 private:
  using Attempt = std::shared_ptr<CancellationSource>;

  QCoro::Task<void> Run(Attempt attempt);
  QCoro::Task<void> Listen(Core::LiveTicket ticket, Attempt attempt);
  static QCoro::Task<std::optional<std::string>> Receive(WebSocket& socket, CancellationToken cancellation);
  static QCoro::Task<void> Send(WebSocket& socket, std::string text, CancellationToken cancellation);
  QCoro::Task<void> CatchUpAsync(Attempt attempt);
  void Trouble(const Attempt& attempt, std::string_view what, std::exception_ptr error,
               std::optional<std::string> detail);
  QCoro::Task<void> RetryLater(Attempt attempt, std::shared_ptr<CancellationSource> retry,
                               std::chrono::milliseconds wait);
  QCoro::Task<void> RenewLater(Core::LiveTicket ticket, Attempt attempt);
  bool IsCurrent(const Attempt& attempt) const { return running_ && attempt && attempt == attempt_; }

  std::string deviceId_;
  const Api& api_;
  Core::Ticks keepAlive_ = DefaultKeepAlive;
  std::int32_t failures_ = 0;
  bool running_ = false;
  Attempt attempt_;
  std::shared_ptr<CancellationSource> retry_;
  Lifetime lifetime_;
};

}  // namespace Mossquill
