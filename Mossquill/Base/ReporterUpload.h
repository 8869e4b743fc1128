#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

namespace Mossquill {

class HttpClient;
class ReporterTimers;
class ReporterWorker;

// One report upload request: POST of a batch to the service's report address with the program's headers.
// Lives on the report sender's worker thread and is used there only.
class ReporterUpload {
 public:
  static constexpr std::chrono::seconds Limit{20};

  ReporterUpload(std::shared_ptr<ReporterWorker> worker, std::shared_ptr<ReporterTimers> timers);
  ~ReporterUpload();
  ReporterUpload(const ReporterUpload&) = delete;
  ReporterUpload& operator=(const ReporterUpload&) = delete;

  // Sends the body and gives the answer's status. Redirects are answers, not followed: the Cookie header
  // must not travel to another address. Raises ReporterHttpError when the exchange failed, with or without
  // a status (a failure on the way, a body that can't be decompressed, or no answer within Limit); a body
  // cut at the client's cap is no failure.
  QCoro::Task<int> Post(std::string body, std::optional<std::string> cookie);
  // Ends a request under way: the worker is stopping.
  void Abort();

 private:
  std::unique_ptr<HttpClient> client_;
};

}  // namespace Mossquill
