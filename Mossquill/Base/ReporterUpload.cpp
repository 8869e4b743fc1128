/*
 * Sends one report batch. The constructor hands the HTTP client a request limit built on the
 * sender's timers, and the limit's expiry is posted back to the worker thread. Post builds the
 * POST with the service's headers, waits for the client's answer, and turns a timeout, a transport
 * error or a zero status into ReporterHttpError.
 */
#include "Base/ReporterUpload.h"

#include "Base/Config.h"
#include "Base/ReporterHttpError.h"
#include "Base/ReporterTimers.h"
#include "Base/ReporterWorker.h"
#include "Platform/Network/HttpClient.h"
#include "Service.h"

namespace Mossquill {

ReporterUpload::ReporterUpload(std::shared_ptr<ReporterWorker> worker,
                               std::shared_ptr<ReporterTimers> timers) {
  // The limit runs on the sender's timers, which tests hold in their hands; it ends on the worker thread.
  auto limit = [worker = std::weak_ptr(worker), timers = std::move(timers)](
                   std::chrono::milliseconds delay, std::function<void()> expire) -> std::function<void()> {
    // The timer may fire on any thread, so `expire` is posted to the worker. If the worker is
    // already gone, `expire` never runs.
    const ReporterTimers::Id id =
        timers->Start(ReporterTimers::Kind::RequestLimit, delay, [worker, expire = std::move(expire)] {
          if (auto alive = worker.lock()) alive->Post(expire);
        });
    // The client calls this canceller when the answer comes first. Cancelling after the timer has
    // fired does nothing.
    return [timers, id] { timers->Cancel(id); };
  };
  client_ = std::make_unique<HttpClient>(std::move(limit));
}

ReporterUpload::~ReporterUpload() = default;

QCoro::Task<int> ReporterUpload::Post(std::string body, std::optional<std::string> cookie) {
  const Core::Uri base = Config::Base();
  HttpRequestMessage request;
  request.Uri = Core::Service::Address(base, Core::Service::ReportPath);
  request.Headers = {
      {std::string(Core::Service::ContentTypeHeader), std::string(Core::Service::ReportContentType)},
      {std::string(Core::Service::OriginHeader), Core::Service::Origin(base)},
      {std::string(Core::Service::UserAgentHeader), Core::Service::UserAgent(Config::Version())},
  };
  // Only the cookies the source gives go out; the client keeps none the service sets.
  if (cookie && !cookie->empty()) request.Headers.emplace_back(Core::Service::CookieHeader, *cookie);
  request.Body = std::move(body);
  request.Limit = Limit;

  const HttpResponseMessage response = co_await client_->SendAsync(std::move(request));
  if (response.TimedOut) {
    // With Limit at 20 seconds, this reads "within 20 seconds."
    throw ReporterHttpError("No answer to the reports within " + std::to_string(Limit.count()) + " seconds.");
  }
  // A zero status without error text still raises, with an empty message.
  if (!response.Error.empty() || response.StatusCode == 0) throw ReporterHttpError(response.Error);
  co_return response.StatusCode;
}

void ReporterUpload::Abort() {
  client_->Cancel();
}

}  // namespace Mossquill
