#include "Notifications/Api.h"

#include "Base/Config.h"
#include "Json.h"
#include "Service.h"

namespace Mossquill {

struct Api::Pool {
  HttpClient::TimerStart Timers;
  // Its network objects belong to the thread of the first call, the UI thread.
  std::unique_ptr<HttpClient> Client;

  HttpClient& Get() {
    if (!Client) Client = std::make_unique<HttpClient>(HttpClient::Options{Timers, ConnectionLifetime, {}});
    return *Client;
  }
};

namespace {

using Core::Service;

// The service's own error and message when its body is a JSON object that names them.
ApiFailure FailureOf(int status, std::string_view body) {
  std::optional<std::string> code;
  std::optional<std::string> message;
  try {
    const auto document = Core::JsonDocument::Parse(body);
    if (document.Root().IsObject()) {
      if (const auto* error = document.Root().Find("error"); error && error->IsString())
        code = error->String();
      if (const auto* text = document.Root().Find("message"); text && text->IsString())
        message = text->String();
    }
  } catch (const Core::JsonError&) {
    // An HTML page or any other text: the defaults say enough.
  }
  const std::string number = std::to_string(status);
  return ApiFailure(status, code.value_or("http_" + number),
                    message.value_or("Mossquill answered " + number + "."));
}

}  // namespace

Api::Api(CookieSourceFn cookies, HttpClient::TimerStart limitTimers)
    : cookies_(std::move(cookies)), pool_(std::make_shared<Pool>(Pool{std::move(limitTimers), nullptr})) {}

QCoro::Task<std::string> Api::Call(std::string method, std::string path, std::optional<std::string> body,
                                   CancellationToken cancellation) const {
  // The source goes with the request, so the request may outlive this client.
  return Send(pool_, cookies_, std::move(method), std::move(path), std::move(body), std::move(cancellation));
}

QCoro::Task<std::string> Api::Send(std::shared_ptr<Pool> pool, CookieSourceFn cookies, std::string method,
                                   std::string path, std::optional<std::string> body,
                                   CancellationToken cancellation) {
  const Core::Uri base = Config::Base();
  HttpRequestMessage request;
  request.Method = std::move(method);
  request.Uri = Service::Address(base, path);
  request.Headers = {
      {std::string(Service::OriginHeader), Service::Origin(base)},
      {std::string(Service::UserAgentHeader), Service::UserAgent(Config::Version())},
  };
  if (cookies) {
    auto reading = cookies();
    const std::optional<std::string> cookie = co_await std::move(reading);
    if (cookie && !cookie->empty()) request.Headers.emplace_back(Service::CookieHeader, *cookie);
  }
  if (body) {
    request.Headers.emplace_back(Service::ContentTypeHeader, Service::ApiContentType);
    request.Body = std::move(*body);
  }
  request.Limit = Limit;
  request.BodyMode = HttpBodyMode::Text;

  const HttpResponseMessage response = co_await pool->Get().SendAsync(std::move(request), cancellation);
  if (response.TimedOut) {
    throw OperationCanceledError("The service didn't answer within " + std::to_string(Limit.count()) +
                                 " seconds.");
  }
  if (response.Canceled) throw OperationCanceledError();
  if (!response.Error.empty()) throw HttpRequestError(response.Error);
  if (Service::IsSuccess(response.StatusCode)) co_return response.Body;
  throw FailureOf(response.StatusCode, response.Body);
}

std::string Api::Body(const std::vector<std::pair<std::string, std::optional<std::string>>>& pairs) {
  std::vector<Service::BodyPair> members;
  members.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    members.emplace_back(key, value ? std::optional<std::string_view>(*value) : std::nullopt);
  }
  return Service::Body(members);
}

std::optional<std::string> Api::Read(std::string_view json, const std::vector<std::string>& keys) {
  try {
    const auto document = Core::JsonDocument::Parse(json);
    const Core::JsonValue* current = &document.Root();
    for (const auto& key : keys) {
      if (!current->IsObject()) return std::nullopt;
      current = current->Find(key);
      if (!current) return std::nullopt;
    }
    if (current->IsString()) return current->String();
    // A number as written: a device id of 42 reads "42", and 4.20 stays "4.20".
    if (current->IsNumber()) return std::string(current->NumberText());
    return std::nullopt;
  } catch (const Core::JsonError&) {
    return std::nullopt;
  }
}

std::string Api::Segment(std::string_view value) {
  if (value.empty())
    throw Core::InvalidOperationError("An empty id can't be a segment of a service address.");
  // Dots are unreserved and pass as they are, but a lone "." or ".." is a step along the path, not a name.
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  return Service::DataString(value);
}

std::string Api::DataString(std::string_view value) {
  return Service::DataString(value);
}

std::string Api::TicketPath(std::string_view deviceId) {
  return Service::LiveTicket(Segment(deviceId)).Path;
}

std::string Api::MissedPath(std::string_view deviceId, const Core::DateTimeOffset& since) {
  return Service::MissedNotices(Segment(deviceId), since).Path;
}

std::string Api::RegisterPath() {
  return Service::RegisterDevice({}).Path;
}

std::string Api::TestPath() {
  return Service::TestNotification(std::nullopt).Path;
}

std::string Api::ActionPath(std::string_view businessId, std::string_view threadId) {
  return Service::NotificationAction(Segment(businessId), Segment(threadId), {}, {}, std::nullopt).Path;
}

std::string Api::DraftsPath(std::string_view businessId) {
  return Service::CreateReplyDraft(Segment(businessId), {}).Path;
}

std::string Api::DraftPath(std::string_view businessId, std::string_view draftId) {
  return Service::FillDraft(Segment(businessId), Segment(draftId), {}).Path;
}

std::string Api::SendPath(std::string_view businessId, std::string_view draftId) {
  return Service::SendDraft(Segment(businessId), Segment(draftId)).Path;
}

}  // namespace Mossquill
