#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>

class QNetworkAccessManager;
class QNetworkCookieJar;

namespace Mossquill {

// What becomes of an answer's body.
enum class HttpBodyMode {
  Drop,   // read as it arrives and dropped; reading stops past HttpClient::BodyCap, which is no failure
  Bytes,  // kept as it came, up to the request's BytesCap; a longer body ends the exchange there with nothing
          // kept (BodyCut), which is no failure either
};

// One request to send. Headers go out in this order, one value per name.
struct HttpRequestMessage {
  std::string Method = "POST";
  std::string Uri;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // For the whole exchange, from sending to the answer's end; zero for none.
  std::chrono::milliseconds Limit{0};
  HttpBodyMode BodyMode = HttpBodyMode::Drop;
  std::uint64_t BytesCap = 0;  // for HttpBodyMode::Bytes
  // Follow redirects as a browser does, never from https to http; otherwise a redirect is the answer.
  bool FollowRedirects = false;

  bool operator==(const HttpRequestMessage&) const = default;
  std::string ToString() const;  // Cookie and Authorization values shown as ***
};

// How an exchange ended. A status that came is kept even when the exchange failed after it.
struct HttpResponseMessage {
  int StatusCode = 0;  // 0: no answer came
  std::string Error;   // what went wrong on the way, in the system's words; no status is an error
  bool TimedOut = false;
  // The body ran past its cap and the exchange was ended there; that is no failure.
  bool BodyCut = false;
  std::uint64_t BodyBytes = 0;  // of the body that came
  std::string ContentType;      // the answer's header as it came; empty without one
  std::string Body;             // HttpBodyMode::Bytes: the body that came, unless cut; else empty

  bool operator==(const HttpResponseMessage&) const = default;
  std::string ToString() const;
};

// The system's HTTP. By default only an answer's status is kept: the body is read as it arrives and
// dropped, and an answer whose body runs past BodyCap ends there, so an endless answer cannot grow memory; a
// request may keep the body instead, bounded by a cap of its own. Redirects are answers unless the request
// follows them. No cookies are kept or added beyond the request's own headers unless the client keeps its
// own. Lives on the thread that makes it, which must run an event loop. Failures are results, never errors.
class HttpClient {
 public:
  static constexpr std::uint64_t BodyCap = 64 * 1024;

  // Starts a one-shot timer that calls `expire` on the client's thread after `delay`; the function it
  // gives stops the timer (and does nothing once it expired).
  using TimerStart =
      std::function<std::function<void()>(std::chrono::milliseconds delay, std::function<void()> expire)>;

  struct Options {
    TimerStart Timers;  // where limits run; a timer of the client's thread when empty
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

  QCoro::Task<HttpResponseMessage> SendAsync(HttpRequestMessage request);

  // Ends the exchanges under way; their tasks complete at once with what came so far and the system's
  // error for a cancelled request.
  void Cancel();

 private:
  struct Exchange;

  TimerStart timers_;
  bool ownCookies_;
  // With OwnCookies; the client's, so that every manager it makes shares it.
  std::unique_ptr<QNetworkCookieJar> jar_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::vector<std::weak_ptr<Exchange>> live_;
};

}  // namespace Mossquill
