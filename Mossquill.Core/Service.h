#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "DateTime.h"
#include "Uri.h"

namespace Mossquill::Core {

enum class HttpMethod { Get, Post, Patch };
std::string_view ToString(HttpMethod method);  // "GET", "POST", "PATCH"

// One request of the service's HTTP API, without its headers.
struct ServiceCall {
  HttpMethod Method = HttpMethod::Get;
  std::string Path;                 // absolute path, with the query when there is one
  std::optional<std::string> Body;  // compact JSON; absent means no content at all

  bool operator==(const ServiceCall&) const = default;
  std::string ToString() const;
};

// What the report sender does with the batch after an answer.
enum class ReportAnswer { Taken, Refused, Retry };
// An API answer as every caller first sorts it.
enum class ApiAnswer { Success, SignedOut, Failed };
// The live ticket request's answer.
enum class TicketAnswer { Ticket, SignedOut, DeviceGone, Retry };

std::string_view ToString(ReportAnswer answer);
std::string_view ToString(ApiAnswer answer);
std::string_view ToString(TicketAnswer answer);

// Everything the program sends to the service and relies on in its answers: paths, headers, the API's
// requests and how answers are judged. The service is reached at the configured base address.
class Service {
 public:
  // Pages of the web application.
  static constexpr std::string_view StartPage = "/inbox";
  static constexpr std::string_view ComposePage = "/inbox/compose";
  static constexpr std::string_view NotificationSettingsPage = "/settings/notifications";

  // Addresses used outside the API client.
  static constexpr std::string_view ReportPath = "/api/windows/report";
  static constexpr std::string_view GoogleStartPath = "/api/windows/google";
  static constexpr std::string_view GoogleFinishPath = "/api/windows/google/finish";

  // Headers the program sets on API calls and report uploads.
  static constexpr std::string_view OriginHeader = "Origin";
  static constexpr std::string_view UserAgentHeader = "User-Agent";
  static constexpr std::string_view CookieHeader = "Cookie";
  static constexpr std::string_view ContentTypeHeader = "Content-Type";
  static constexpr std::string_view ApiContentType = "application/json; charset=utf-8";
  static constexpr std::string_view ReportContentType = "application/json";

  // "MossquillWindows/" + version.
  static std::string UserAgent(std::string_view version);
  // Scheme, "://", host and the port when it is not the scheme's default; no path, no trailing "/".
  static std::string Origin(const Uri& base);
  // The path (and query) put in place of the base address's own path, query and fragment. The path must
  // begin with "/", else InvalidOperationError.
  static std::string Address(const Uri& base, std::string_view path);
  // A URI data string: every byte but the letters, digits and - _ . ~ as %XX with upper-case hex.
  static std::string DataString(std::string_view text);

  // The API. Ids are inserted as given; callers pass ids that the service itself handed out.
  static ServiceCall LiveTicket(std::string_view deviceId);
  // The time goes as ISO 8601 with seven fractional digits and the offset, escaped as a URI data string.
  static ServiceCall MissedNotices(std::string_view deviceId, const DateTimeOffset& since);
  static ServiceCall RegisterDevice(std::string_view installId);
  // With no stored device id the body is the empty object.
  static ServiceCall TestNotification(std::optional<std::string_view> deviceId);
  // action is the wire name ("done", "read", "unsubscribe"); "through" goes with "read" only.
  static ServiceCall NotificationAction(std::string_view businessId, std::string_view threadId,
                                        std::string_view action, std::string_view messageId,
                                        std::optional<std::string_view> through);
  static ServiceCall CreateReplyDraft(std::string_view businessId, std::string_view parentMessageId);
  static ServiceCall FillDraft(std::string_view businessId, std::string_view draftId, std::string_view html);
  static ServiceCall SendDraft(std::string_view businessId, std::string_view draftId);

  // The API's request body: a compact JSON object of string members in the given order; a pair whose value
  // is absent is left out. No pairs give "{}".
  using BodyPair = std::pair<std::string_view, std::optional<std::string_view>>;
  static std::string Body(std::span<const BodyPair> pairs);
  static std::string Body(std::initializer_list<BodyPair> pairs) {
    return Body(std::span<const BodyPair>(pairs.begin(), pairs.size()));
  }

  // Status rules.
  static bool IsSuccess(int status) { return status >= 200 && status <= 299; }
  // Any 2xx takes the batch; 400 and 413 refuse it for good; anything else, redirects included, is retried.
  static ReportAnswer JudgeReport(int status);
  // 2xx succeeds; 401 means the user is signed out; anything else is a failure.
  static ApiAnswer JudgeApi(int status);
  // As JudgeApi, but 404 means the service no longer knows the device; other failures are retried.
  static TicketAnswer JudgeTicket(int status);
};

}  // namespace Mossquill::Core
