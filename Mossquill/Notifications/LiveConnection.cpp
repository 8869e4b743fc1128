/*
 * Keeps one device's live channel running as a chain of attempts, each a shared CancellationSource
 * held in attempt_. Connect makes a new attempt and starts Run, which fetches a ticket and then
 * starts RenewLater and Listen. Listen opens the socket, subscribes, and hands notices to Take and
 * CatchUp. Any failure goes to Trouble, which cancels the attempt, counts it in failures_, and
 * starts RetryLater; RetryLater and RenewLater both end in Connect. IsCurrent (running_ and the
 * same attempt_) decides whether a resumed task may still act. Each task holds a lifetime_ watch
 * so that it stops touching members once the object is destroyed.
 */
#include "Notifications/LiveConnection.h"

#include <QUuid>

#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Base/Settings.h"
#include "Errors.h"
#include "LiveProtocol.h"
#include "Notifications/Api.h"
#include "Platform/Network/WebSocket.h"
#include "Platform/Runtime/Delay.h"
#include "Platform/Runtime/Tasks.h"
#include "Retry.h"
#include "Service.h"
#include "Text.h"

namespace Mossquill {

namespace {

using Core::LiveProtocol;
using Core::LiveTicket;
using std::chrono::milliseconds;

// Timers count whole milliseconds; a wait never ends before its time.
milliseconds Ms(Core::Ticks ticks) {
  // Rounds up, so a wait is never cut short: a span of 1.2 ms becomes 2 ms, not 1.
  return std::chrono::ceil<milliseconds>(ticks);
}

// A new lowercase UUID without braces for each Listen call; it is the id the Subscribe message
// carries.
std::string SubscriptionId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

// Codes with a name become that word; any other code becomes its digits, so 1006 or 4000 becomes
// "1006" or "4000".
std::string StatusWord(std::uint16_t status) {
  switch (status) {
    case 1000:
      return "NormalClosure";
    case 1001:
      return "EndpointUnavailable";
    case 1002:
      return "ProtocolError";
    case 1003:
      return "InvalidMessageType";
    case 1005:
      return "Empty";
    case 1007:
      return "InvalidPayloadData";
    case 1008:
      return "PolicyViolation";
    case 1009:
      return "MessageTooBig";
    case 1010:
      return "MandatoryExtension";
    case 1011:
      return "InternalServerError";
    default:
      return std::to_string(status);
  }
}

// What a failed session hands to Trouble once its socket work has ended.
struct Failure {
  // What is the report's title. Error is the caught exception, and is null for a close or a
  // refusal. Detail is extra text for the report.
  std::string What;
  std::exception_ptr Error;
  std::optional<std::string> Detail;
};

}  // namespace

std::string_view ToString(LiveState state) {
  switch (state) {
    case LiveState::Off:
      return "Off";
    case LiveState::Connecting:
      return "Connecting";
    case LiveState::Live:
      return "Live";
    case LiveState::Waiting:
      return "Waiting";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

LiveConnection::LiveConnection(std::string deviceId, const Api& api)
    : deviceId_(std::move(deviceId)), api_(api) {}

// The lifetime ends before the cancellations, so any task that these cancellations resume finds
// its watch ended and touches nothing further.
LiveConnection::~LiveConnection() {
  lifetime_.End();
  if (attempt_) attempt_->Cancel();
  if (retry_) retry_->Cancel();
}

// For example, status 1000 with "bye" gives "closed: NormalClosure bye". With neither status nor
// description it gives "closed:" followed by two spaces.
std::string LiveConnection::CloseText(std::optional<std::uint16_t> status,
                                      const std::optional<std::string>& description) {
  return "closed: " + (status ? StatusWord(*status) : std::string()) + " " + description.value_or("");
}

std::string LiveConnection::Stamp(const Core::DateTimeOffset& time) {
  return time.ToIso();
}

// Does not set running_. While it is false, Run still fetches a ticket, but it stops before
// listening, and any failure it meets is ignored by Trouble.
void LiveConnection::Connect() {
  if (attempt_) attempt_->Cancel();
  if (retry_) retry_->Cancel();
  const auto attempt = std::make_shared<CancellationSource>();
  attempt_ = attempt;
  StateChanged.Raise(LiveState::Connecting);
  // Runs detached; the caller does not wait.
  Tasks::Forget(Run(attempt));
}

// Clearing running_ and attempt_ makes IsCurrent false for every attempt, so tasks still resuming
// end quietly.
void LiveConnection::Stop() {
  running_ = false;
  if (attempt_) attempt_->Cancel();
  if (retry_) retry_->Cancel();
  attempt_.reset();
  StateChanged.Raise(LiveState::Off);
}

// Fetches the ticket under the attempt's token. A superseded attempt ends without effect; a
// refused device stops the connection; any other failure goes to Trouble.
QCoro::Task<void> LiveConnection::Run(Attempt attempt) {
  const LifetimeWatch watch = lifetime_.Watch();
  const CancellationToken token = attempt->Token();
  std::optional<LiveTicket> ticket;
  std::exception_ptr failed;
  std::optional<std::int32_t> gone;
  bool signedOut = false;
  try {
    // Tasks and their arguments are made before they are awaited: g++ 12 destroys temporaries of a co_await
    // expression twice.
    auto calling = api_.Call("GET", Api::TicketPath(deviceId_), std::nullopt, token);
    const std::string answer = co_await std::move(calling);
    // The connection was destroyed while the call was pending.
    if (!watch) co_return;
    ticket = LiveTicket::Parse(answer);
  } catch (const OperationCanceledError&) {
    // Cancellation by this attempt's own token means a newer Connect or a Stop ended it. A
    // cancellation from anywhere else counts as a failure.
    if (token.IsCancellationRequested()) co_return;
    failed = std::current_exception();
  } catch (const ApiFailure& failure) {
    // Only statuses that JudgeTicket classes as SignedOut or DeviceGone stop the connection for
    // good. Every other status is retried like any failure.
    const Core::TicketAnswer answer = Core::Service::JudgeTicket(failure.Status());
    if (answer == Core::TicketAnswer::SignedOut || answer == Core::TicketAnswer::DeviceGone) {
      gone = failure.Status();
      signedOut = answer == Core::TicketAnswer::SignedOut;
    } else {
      failed = std::current_exception();
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (!watch) co_return;
  if (gone) {
    // An attempt that a newer Connect or Stop superseded ends quietly, whatever it met.
    if (!IsCurrent(attempt)) co_return;
    Log::Info("live: device gone (" + std::to_string(*gone) + ")");
    // Stop runs first, so listeners to Gone already see the state Off.
    Stop();
    Gone.Raise(signedOut);
    co_return;
  }
  if (failed) {
    Trouble(attempt, "live ticket not fetched", failed, std::nullopt);
    co_return;
  }
  // A Stop between the ticket's arrival and this point opens no socket.
  if (token.IsCancellationRequested() || !running_) co_return;
  // The renewal shares the attempt's token, so it dies with this session. When it fires, its
  // Connect cancels this Listen.
  Tasks::Forget(RenewLater(*ticket, attempt));
  auto listening = Listen(std::move(*ticket), attempt);
  co_await std::move(listening);
}

// The receive window starts at HandshakeWindow (15 s) for the acknowledgement and subscription.
// After subscribe_success it becomes keepAlive_ plus KeepAliveMargin, which with the default is 5
// min + 10 s = 310 s.
QCoro::Task<void> LiveConnection::Listen(LiveTicket ticket, Attempt attempt) {
  const LifetimeWatch watch = lifetime_.Watch();
  const CancellationToken token = attempt->Token();
  WebSocket socket;
  const std::string id = SubscriptionId();
  Core::Ticks window = HandshakeWindow;
  std::string awaited = "no answer to connection_init";
  bool receiving = false;
  std::optional<Failure> failure;
  try {
    {
      // The open ends at OpenLimit, or earlier if the attempt is cancelled.
      const TimedCancellation opening(token, OpenLimit);
      const std::vector<std::string> protocols = {std::string(LiveProtocol::SubProtocol),
                                                  LiveProtocol::Header(ticket.Host, ticket.Token)};
      auto opened = socket.OpenAsync(ticket.Url.ToString(), protocols, opening.Token());
      co_await std::move(opened);
    }
    // Bound only to the attempt's token, with no timer of its own.
    auto initialized = Send(socket, std::string(LiveProtocol::ConnectionInit), token);
    co_await std::move(initialized);
    while (!token.IsCancellationRequested()) {
      std::optional<std::string> text;
      {
        // Every message of any kind starts the window afresh.
        const TimedCancellation limit(token, Ms(window));
        // The flag lets the catch below tell an expired receive window ("stalled") from a
        // cancellation elsewhere.
        receiving = true;
        auto received = Receive(socket, limit.Token());
        text = co_await std::move(received);
        receiving = false;
      }
      if (!watch) co_return;
      // No text means the peer closed the socket; its close status and description go into the
      // report.
      if (!text) {
        failure = Failure{"live connection ended", nullptr,
                          CloseText(socket.CloseStatus(), socket.CloseDescription())};
        break;
      }
      const auto message = LiveProtocol::Read(*text);
      // A message that cannot be read is skipped, as is any type not named below; it has still
      // restarted the window.
      if (!message) continue;
      const std::string& type = message->Type;
      if (type == "connection_ack") {
        // Only a positive keep-alive is adopted. Otherwise keepAlive_ keeps its earlier value,
        // which carries over between attempts.
        if (message->KeepAlive && *message->KeepAlive > Core::Ticks::zero()) keepAlive_ = *message->KeepAlive;
        auto subscribed =
            Send(socket, LiveProtocol::Subscribe(id, ticket.Channel, ticket.Host, ticket.Token), token);
        co_await std::move(subscribed);
      } else if (type == "subscribe_success") {
        // The count is reset only once a subscription succeeds, so the back-off keeps growing
        // across attempts that fail at any earlier step.
        failures_ = 0;
        window = keepAlive_ + KeepAliveMargin;
        awaited = "no keep-alive";
        StateChanged.Raise(LiveState::Live);
        // A StateChanged listener may have destroyed the connection.
        if (!watch) co_return;
        Log::Info("live: listening");
        // CatchUp itself checks IsCurrent, since a listener may have stopped the connection just
        // now.
        CatchUp();
      } else if (type == "data") {
        if (message->Event) Take(*message->Event);
        if (!watch) co_return;
      } else if (type == "subscribe_error" || type == "connection_error" || type == "error") {
        failure = Failure{"live refused", nullptr, message->Problem};
        break;
      }
    }
  } catch (const OperationCanceledError&) {
    // Cancellation by the attempt's own token ends quietly. A cancellation while receiving means
    // the window ran out; any other, such as the open timer, means the connection ended.
    if (!token.IsCancellationRequested()) {
      failure = receiving ? Failure{"live connection stalled", nullptr, awaited}
                          : Failure{"live connection ended", std::current_exception(), std::nullopt};
    }
  } catch (...) {
    failure = Failure{"live connection ended", std::current_exception(), std::nullopt};
  }
  if (!watch) co_return;
  // Trouble ignores an attempt that is no longer current, so a superseded session schedules no
  // retry.
  if (failure) Trouble(attempt, failure->What, failure->Error, failure->Detail);
  // The close runs under an empty token, so it still happens after the attempt is cancelled,
  // bounded by CloseLimit (2 s). Its time-outs and socket errors are ignored.
  if (socket.IsOpen()) {
    try {
      const TimedCancellation closing({}, CloseLimit);
      auto closed = socket.CloseAsync(closing.Token());
      co_await std::move(closed);
    } catch (const OperationCanceledError&) {
    } catch (const WebSocketError&) {
    }
  }
}

// An over-long message becomes InvalidDataError, which Listen reports as "live connection ended".
QCoro::Task<std::optional<std::string>> LiveConnection::Receive(WebSocket& socket,
                                                                CancellationToken cancellation) {
  try {
    auto received = socket.ReceiveAsync(cancellation);
    co_return co_await std::move(received);
  } catch (const WebSocketMessageTooLong&) {
    throw Core::InvalidDataError("live message too long");
  }
}

QCoro::Task<void> LiveConnection::Send(WebSocket& socket, std::string text, CancellationToken cancellation) {
  auto sent = socket.SendAsync(std::move(text), cancellation);
  co_await std::move(sent);
}

// The stamp is written only after the notice has been handed over. A notice that cannot be parsed
// leaves the previous stamp in place.
void LiveConnection::Take(const std::string& eventText) {
  try {
    const Core::Notice notice = Core::Notice::Parse(eventText);
    NoticeArrived.Raise(notice);
    Settings::Set(LastHeardKey, Stamp(Core::DateTimeOffset::UtcNow()));
  } catch (const Core::FormatError&) {
    // Only the text's length in UTF-16 units is reported, not the text itself.
    Reporter::Shared().Error("notice not read", std::current_exception(),
                             {{"length", Core::Utf16::Length(eventText)}});
  }
}

void LiveConnection::CatchUp() {
  // Stopped (a listener may stop it as it goes live): nothing found would be handed over.
  if (!IsCurrent(attempt_)) return;
  Tasks::Forget(CatchUpAsync(attempt_));
}

QCoro::Task<void> LiveConnection::CatchUpAsync(Attempt attempt) {
  const LifetimeWatch watch = lifetime_.Watch();
  const auto stored = Settings::Get(LastHeardKey);
  // A stored stamp that cannot be parsed counts as missing, which makes the catch-up cover the
  // last CatchUpWithoutStamp (one hour).
  const auto read = stored ? Core::DateTimeOffset::TryParse(*stored) : std::nullopt;
  const Core::DateTimeOffset since = read ? *read : Core::DateTimeOffset::UtcNow() - CatchUpWithoutStamp;
  std::exception_ptr failed;
  try {
    // Not bound to the attempt: a catch-up whose session ended meanwhile still completes.
    auto calling = api_.Call("GET", Api::MissedPath(deviceId_, since), std::nullopt, {});
    const std::string answer = co_await std::move(calling);
    if (!watch) co_return;
    // Unless its connection was stopped or replaced by a newer one: then what it found is not handed over.
    if (!IsCurrent(attempt)) co_return;
    Missed.Raise(Core::Notice::ParseList(answer));
    Settings::Set(LastHeardKey, Stamp(Core::DateTimeOffset::UtcNow()));
  } catch (...) {
    failed = std::current_exception();
  }
  // Failures are reported only while the connection still exists; a superseded catch-up that
  // succeeded returns before this point without a report.
  if (failed && watch) Reporter::Shared().Warn("missed notifications not read", failed);
}

// Reports at the 1st and every 10th failure. Failures 1, 10 and 20 are reported; 2 to 9 are
// silent.
void LiveConnection::Trouble(const Attempt& attempt, std::string_view what, std::exception_ptr error,
                             std::optional<std::string> detail) {
  if (!IsCurrent(attempt)) return;
  // Cancelling ends this attempt's renewal and socket work. attempt_ stays set to it, so
  // RetryLater's IsCurrent check can still match it.
  attempt->Cancel();
  ++failures_;
  // The watch is taken before the state is raised, because a listener may destroy the connection.
  const LifetimeWatch watch = lifetime_.Watch();
  StateChanged.Raise(LiveState::Waiting);
  if (!watch) return;
  if (failures_ == 1 || failures_ % 10 == 0) {
    Reporter::Shared().Warn(what, error, {{"failures", failures_}, {"detail", detail.value_or("")}});
  }
  const auto retry = std::make_shared<CancellationSource>();
  // Only one retry wait exists at a time; a previous one is cancelled here.
  if (retry_) retry_->Cancel();
  retry_ = retry;
  // The back-off grows with failures_, and Ms rounds the delay up to whole milliseconds.
  Tasks::Forget(RetryLater(attempt, retry, Ms(Core::Retry::Delay(failures_))));
}

QCoro::Task<void> LiveConnection::RetryLater(Attempt attempt, std::shared_ptr<CancellationSource> retry,
                                             milliseconds wait) {
  const LifetimeWatch watch = lifetime_.Watch();
  try {
    auto waiting = Delay(wait, retry->Token());
    co_await std::move(waiting);
  } catch (const OperationCanceledError&) {
    co_return;
  }
  // Reconnects only when no Connect or Stop has happened since the failure.
  if (watch && IsCurrent(attempt)) Connect();
}

QCoro::Task<void> LiveConnection::RenewLater(LiveTicket ticket, Attempt attempt) {
  const LifetimeWatch watch = lifetime_.Watch();
  try {
    // Waits until the ticket asks to be renewed, measured from now. A failed or superseded attempt
    // cancels the wait.
    auto waiting = Delay(Ms(ticket.RenewIn(Core::DateTimeOffset::UtcNow())), attempt->Token());
    co_await std::move(waiting);
  } catch (const OperationCanceledError&) {
    co_return;
  }
  if (watch && IsCurrent(attempt)) Connect();
}

}  // namespace Mossquill
