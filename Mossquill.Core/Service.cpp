#include "Service.h"

#include "Errors.h"
#include "Json.h"

namespace Mossquill::Core {

namespace {

// Every byte but the unreserved letters, digits and - _ . ~ as %XX with upper-case hex.
std::string EscapeDataString(std::string_view text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '_' || b == '.' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += Hex[b >> 4];
      out += Hex[b & 0x0F];
    }
  }
  return out;
}

std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out += part;
  return out;
}

}  // namespace

std::string_view ToString(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Patch:
      return "PATCH";
  }
  return "?";
}

std::string_view ToString(ReportAnswer answer) {
  switch (answer) {
    case ReportAnswer::Taken:
      return "Taken";
    case ReportAnswer::Refused:
      return "Refused";
    case ReportAnswer::Retry:
      return "Retry";
  }
  return "?";
}

std::string_view ToString(ApiAnswer answer) {
  switch (answer) {
    case ApiAnswer::Success:
      return "Success";
    case ApiAnswer::SignedOut:
      return "SignedOut";
    case ApiAnswer::Failed:
      return "Failed";
  }
  return "?";
}

std::string_view ToString(TicketAnswer answer) {
  switch (answer) {
    case TicketAnswer::Ticket:
      return "Ticket";
    case TicketAnswer::SignedOut:
      return "SignedOut";
    case TicketAnswer::DeviceGone:
      return "DeviceGone";
    case TicketAnswer::Retry:
      return "Retry";
  }
  return "?";
}

std::string ServiceCall::ToString() const {
  return Concat({"ServiceCall { Method = ", Core::ToString(Method), ", Path = ", Path,
                 ", Body = ", Body ? std::string_view(*Body) : std::string_view("(none)"), " }"});
}

std::string Service::UserAgent(std::string_view version) {
  return Concat({"MossquillWindows/", version});
}

std::string Service::Origin(const Uri& base) {
  std::string out = Concat({base.Scheme, "://", base.Host});
  if (!base.IsDefaultPort && base.Port >= 0) out += ":" + std::to_string(base.Port);
  return out;
}

std::string Service::DataString(std::string_view text) {
  return EscapeDataString(text);
}

std::string Service::Address(const Uri& base, std::string_view path) {
  if (path.empty() || path.front() != '/') {
    throw InvalidOperationError("A service path must begin with \"/\": \"" + std::string(path) + "\".");
  }
  std::string out = Concat({base.Scheme, "://"});
  if (!base.UserInfo.empty()) out += Concat({base.UserInfo, "@"});
  out += base.Host;
  if (!base.IsDefaultPort && base.Port >= 0) out += ":" + std::to_string(base.Port);
  out += path;
  return out;
}

ServiceCall Service::LiveTicket(std::string_view deviceId) {
  return {HttpMethod::Get, Concat({"/api/me/windows-device/", deviceId, "/live"}), std::nullopt};
}

ServiceCall Service::MissedNotices(std::string_view deviceId, const DateTimeOffset& since) {
  return {HttpMethod::Get,
          Concat({"/api/me/windows-device/", deviceId, "/missed?since=", EscapeDataString(since.ToIso())}),
          std::nullopt};
}

ServiceCall Service::RegisterDevice(std::string_view installId) {
  return {HttpMethod::Post, "/api/me/windows-device", Body({{"install", installId}})};
}

ServiceCall Service::TestNotification(std::optional<std::string_view> deviceId) {
  return {HttpMethod::Post, "/api/me/push-devices/test",
          deviceId ? Body({{"deviceId", *deviceId}}) : std::string("{}")};
}

ServiceCall Service::NotificationAction(std::string_view businessId, std::string_view threadId,
                                        std::string_view action, std::string_view messageId,
                                        std::optional<std::string_view> through) {
  if (action != "read") through.reset();
  return {HttpMethod::Post,
          Concat({"/api/businesses/", businessId, "/threads/", threadId, "/notification-action"}),
          Body({{"action", action}, {"messageId", messageId}, {"through", through}})};
}

ServiceCall Service::CreateReplyDraft(std::string_view businessId, std::string_view parentMessageId) {
  return {HttpMethod::Post, Concat({"/api/businesses/", businessId, "/drafts"}),
          Body({{"mode", "reply"}, {"parentId", parentMessageId}})};
}

ServiceCall Service::FillDraft(std::string_view businessId, std::string_view draftId, std::string_view html) {
  return {HttpMethod::Patch, Concat({"/api/businesses/", businessId, "/drafts/", draftId}),
          Body({{"html", html}})};
}

ServiceCall Service::SendDraft(std::string_view businessId, std::string_view draftId) {
  return {HttpMethod::Post, Concat({"/api/businesses/", businessId, "/drafts/", draftId, "/send"}),
          std::string("{}")};
}

std::string Service::Body(std::span<const BodyPair> pairs) {
  JsonWriter writer;
  writer.StartObject();
  for (const auto& [key, value] : pairs) {
    if (value) writer.String(key, *value);
  }
  writer.EndObject();
  return writer.Take();
}

ReportAnswer Service::JudgeReport(int status) {
  if (IsSuccess(status)) return ReportAnswer::Taken;
  if (status == 400 || status == 413) return ReportAnswer::Refused;
  return ReportAnswer::Retry;
}

ApiAnswer Service::JudgeApi(int status) {
  if (IsSuccess(status)) return ApiAnswer::Success;
  if (status == 401) return ApiAnswer::SignedOut;
  return ApiAnswer::Failed;
}

TicketAnswer Service::JudgeTicket(int status) {
  switch (JudgeApi(status)) {
    case ApiAnswer::Success:
      return TicketAnswer::Ticket;
    case ApiAnswer::SignedOut:
      return TicketAnswer::SignedOut;
    case ApiAnswer::Failed:
      break;
  }
  return status == 404 ? TicketAnswer::DeviceGone : TicketAnswer::Retry;
}

}  // namespace Mossquill::Core
