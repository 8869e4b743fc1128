#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <QCoroTask>
#include "Errors.h"
#include "Platform/Runtime/Cancellation.h"

class QNetworkCookieJar;

namespace Mossquill {

// The exchange itself failed (no connection, name not resolved, connection reset, TLS, an answer too large
// to keep, a body that can't be decompressed, an unreadable character set): raised by callers that turn
// HttpClient's results into errors.
class HttpRequestError : public Core::Error {
 public:
  using Error::Error;
};

// What becomes of an answer's body.
enum class HttpBodyMode {
  Drop,   // read as it arrives and dropped; reading stops past HttpClient::BodyCap, which is no failure
  Text,   // kept up to HttpClient::TextCap and decoded by the charset the answer names (UTF-8 when none);
          // a longer body or an unknown charset fails the exchange
  Bytes,  // kept as it came, up to the request's BytesCap; a longer body ends the exchange there with nothing
          // kept (BodyCut), which is no failure
};

// One request to send. Headers go out in this order, one value per name.
struct HttpRequestMessage {
  std::string Method = "POST";
  std::string Uri;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // For the whole exchange, from sending to the answer's end; zero for none.
  std::chrono::milliseconds Limit{0};
  // Ends the exchange when nothing moves for this long: no part of the answer arrives (and, for a streamed
  // body, the reader takes none); zero for none. A slow answer that keeps coming runs on.
  std::chrono::milliseconds Inactivity{0};
  HttpBodyMode BodyMode = HttpBodyMode::Drop;
  std::uint64_t BytesCap = 0;  // for HttpBodyMode::Bytes
  // Follow redirects as a browser does, never from https to http; otherwise a redirect is the answer.
  bool FollowRedirects = false;

  bool operator==(const HttpRequestMessage&) const = default;
  std::string ToString() const;  // Cookie and Authorization values shown as ***
};

// How an exchange ended. A status that came is kept even when the exchange failed after it. A body that
// can't be decompressed fails the exchange whatever its status and body mode, and ends it at once.
struct HttpResponseMessage {
  int StatusCode = 0;  // 0: no answer came
  std::string Error;   // what went wrong on the way, in the system's words; no status is an error
  bool TimedOut = false;
  // The body ran past its cap (BodyCap, TextCap or the request's BytesCap by the body mode) and the exchange
  // was ended there; only a kept text fails for it.
  bool BodyCut = false;
  std::uint64_t BodyBytes = 0;  // of the body that came
  bool Canceled = false;        // ended by the request's cancellation token
  std::string ContentType;      // the answer's header as it came; empty without one
  // The kept body, by the request's body mode. Text: the whole body, decoded, as UTF-8; empty when the
  // exchange failed. Bytes: what came, as it came; empty when cut. Drop: empty.
  std::string Body;

  bool operator==(const HttpResponseMessage&) const = default;
  std::string ToString() const;
};

class HttpClient;

// An answer whose body is read as it comes (HttpClient::OpenAsync), so a body of any size passes through a
// bounded buffer. Used on the client's thread, and ended before the client. Dropping it ends an exchange
// whose body has not all come.
class HttpBodyStream {
 public:
  ~HttpBodyStream();
  HttpBodyStream(const HttpBodyStream&) = delete;
  HttpBodyStream& operator=(const HttpBodyStream&) = delete;

  // The status and Content-Type from the start; BodyBytes as it is read; Error, TimedOut and Canceled once
  // the exchange failed. Body stays empty.
  const HttpResponseMessage& Response() const;
  // Waits until some of the body is there and gives at most `most` bytes of it (at least one); empty once
  // the body ended or the exchange failed, which Response() then tells.
  QCoro::Task<std::string> ReadAsync(std::size_t most);

 private:
  friend class HttpClient;
  struct State;
  explicit HttpBodyStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The system's HTTP. By default only an answer's status is kept: the body is read as it arrives and
// dropped, and an answer whose body runs past BodyCap ends there, so an endless answer cannot grow memory; a
// request may keep the body instead, as text bounded by TextCap or as bytes bounded by a cap of its own.
// Qt reads only a little of a body ahead of the client, and an exchange ended early (a cap, a limit, a
// cancellation, a stream let go) closes its connection: nothing more is read from it, and later requests
// go out on others.
// Redirects are answers unless the request follows them. No cookies are kept or added beyond the request's
// own headers unless the client keeps its own. An address whose "." or ".." segments (escaped or not)
// QtNetwork would fold away is refused unsent, so an escaped id cannot re-target a request.
// Lives on the thread that makes it, which must run an event loop. Failures are results, never errors.
class HttpClient {
 public:
  static constexpr std::uint64_t BodyCap = 64 * 1024;
  static constexpr std::uint64_t TextCap = 4 * 1024 * 1024;

  // Starts a one-shot timer that calls `expire` on the client's thread after `delay`; the function it
  // gives stops the timer (and does nothing once it expired).
  using TimerStart =
      std::function<std::function<void()>(std::chrono::milliseconds delay, std::function<void()> expire)>;

  // The default TimerStart: a one-shot timer of the calling thread.
  static std::function<void()> ThreadTimer(std::chrono::milliseconds delay, std::function<void()> expire);

  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Options {
    TimerStart Timers;  // where limits run; a timer of the client's thread when empty
    // How long a set of pooled connections takes new requests; zero: as long as the system keeps them.
    std::chrono::milliseconds ConnectionLifetime{0};
    Clock Now;  // for the connections' age; the steady clock when empty
    // Keep the cookies that answers set in a jar of this client's alone and send them back as a browser
    // would; otherwise only a request's own Cookie header goes out.
    bool OwnCookies = false;
  };

  // Limits run on `timers`; without them, on a timer of the client's thread.
  explicit HttpClient(TimerStart timers = {});
  explicit HttpClient(Options options);
  // An exchange under way when the client ends never completes its task: Cancel first.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A cancelled token ends the exchange (Canceled set) on the client's thread's next turn, whichever thread
  // cancels; a token cancelled before the send sends nothing.
  QCoro::Task<HttpResponseMessage> SendAsync(HttpRequestMessage request, CancellationToken cancellation = {});
  // Sends the request and completes once the answer's status and headers came, or the exchange failed
  // before (the stream then only tells the failure). The request's body mode does not apply: the caller
  // reads the body from the stream.
  QCoro::Task<std::unique_ptr<HttpBodyStream>> OpenAsync(HttpRequestMessage request,
                                                         CancellationToken cancellation = {});

  // Ends the exchanges under way; their tasks complete at once with what came so far and the system's
  // error for a cancelled request.
  void Cancel();

 private:
  friend class HttpBodyStream;
  struct Exchange;
  struct Pool;
  struct Waker;
  struct Arrival;

  Pool& CurrentPool();
  void Finished(Pool& pool);
  // Sends the request: the exchange under way, or the answer that refuses it unsent.
  std::variant<std::shared_ptr<Exchange>, HttpResponseMessage> Begin(const HttpRequestMessage& request,
                                                                     const CancellationToken& cancellation,
                                                                     bool streamed);
  // The exchange's result once its reply finished; the reply is handed back to the pool.
  HttpResponseMessage Conclude(Exchange& exchange);

  TimerStart timers_;
  std::chrono::milliseconds lifetime_;
  Clock now_;
  bool ownCookies_;
  // With OwnCookies; the client's, so that every manager it makes shares it. Before the pools: their
  // managers point to it.
  std::unique_ptr<QNetworkCookieJar> jar_;
  // The last pool takes new requests; retired ones finish the exchanges they carry, then go.
  std::vector<std::unique_ptr<Pool>> pools_;
  std::shared_ptr<Waker> waker_;
  std::vector<std::weak_ptr<Exchange>> live_;
};

}  // namespace Mossquill
