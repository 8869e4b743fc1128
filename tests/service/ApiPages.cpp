#include "ApiPages.h"

#include <QUrl>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Json.h"
#include "Service.h"
#include "Text.h"

namespace Mossquill {

namespace {

using Core::JsonDocument;
using Core::JsonValue;

constexpr std::string_view CookieName = "mq_session_token";

struct Draft {
  std::string ParentId;
  std::string Html;
};

struct Session {
  std::string User;
  std::map<std::string, std::string> DeviceByInstall;
  // business id → draft id → draft
  std::map<std::string, std::map<std::string, Draft>> Drafts;
};

// The values of the session cookie in the request's Cookie header.
std::vector<std::string> TokensOf(const HttpRequest& request) {
  std::vector<std::string> tokens;
  const std::string cookies = request.Header("Cookie").value_or("");
  std::string_view rest = cookies;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    const std::string_view pair = Core::Text::Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == CookieName)
      tokens.emplace_back(pair.substr(equals + 1));
  }
  return tokens;
}

// Everything the API keeps, for as long as the service runs.
struct ApiState {
  std::map<std::string, Session> Sessions;  // by token
  int NextId = 0;

  std::string NewId(std::string_view prefix) { return std::string(prefix) + std::to_string(++NextId); }

  // The session of the request's session cookie, or null (answered 401).
  Session* SessionOf(Exchange& e) {
    for (const auto& token : TokensOf(e.Request())) {
      const auto found = Sessions.find(token);
      if (found != Sessions.end()) return &found->second;
    }
    e.ReplyError(401, "signed_out", "Sign in to Mossquill first.");
    return nullptr;
  }
};

std::string Decoded(const std::string& segment) {
  return QUrl::fromPercentEncoding(QByteArray::fromStdString(segment)).toStdString();
}

// The request's body as a JSON object, or an answer of 400.
std::optional<JsonDocument> ObjectBody(Exchange& e) {
  try {
    auto document = JsonDocument::Parse(e.Request().Body);
    if (document.Root().IsObject()) return document;
  } catch (const Core::JsonError&) {
  }
  e.ReplyError(400, "bad_request", "The body must be a JSON object.");
  return std::nullopt;
}

std::optional<std::string> Text(const JsonValue& root, std::string_view name) {
  const auto* value = root.Find(name);
  if (!value || !value->IsString()) return std::nullopt;
  return value->String();
}

std::string DraftJson(std::string_view id, std::string_view html) {
  Core::JsonWriter json;
  json.StartObject();
  json.Key("draft");
  json.StartObject();
  json.String("id", id);
  json.String("html", html);
  json.EndObject();
  json.EndObject();
  return json.Take();
}

void SignIn(ApiState& state, Exchange e) {
  const std::string token = QUuid::createUuid().toString(QUuid::Id128).toStdString();
  state.Sessions[token].User = e.Request().QueryValue("user").value_or("ada");
  e.Reply(302, "", "",
          {{"Location", std::string(Core::Service::StartPage)},
           // A lasting cookie, as a real sign-in gives: the session outlives a restart of the browser.
           {"Set-Cookie", std::string(CookieName) + "=" + token + "; Path=/; Max-Age=2592000; HttpOnly"}});
}

void SignOut(ApiState& state, Exchange e) {
  for (const auto& token : TokensOf(e.Request())) state.Sessions.erase(token);
  e.Reply(302, "", "",
          {{"Location", std::string(Core::Service::StartPage)},
           {"Set-Cookie", std::string(CookieName) + "=; Path=/; Max-Age=0"}});
}

void RegisterDevice(ApiState& state, Exchange e) {
  Session* session = state.SessionOf(e);
  if (!session) return;
  const auto body = ObjectBody(e);
  if (!body) return;
  const auto install = Text(body->Root(), "install");
  if (!install || install->empty()) return e.ReplyError(400, "bad_request", "\"install\" must be a text.");
  auto& id = session->DeviceByInstall[*install];
  if (id.empty()) id = state.NewId("wd-");
  Core::JsonWriter json;
  json.StartObject();
  json.Key("device");
  json.StartObject();
  json.String("id", id);
  json.String("install", *install);
  json.EndObject();
  json.EndObject();
  e.ReplyJson(200, json.Text());
}

void TestNotification(ApiState& state, Exchange e) {
  Session* session = state.SessionOf(e);
  if (!session) return;
  const auto body = ObjectBody(e);
  if (!body) return;
  std::int64_t sent = 0;
  if (const auto* device = body->Root().Find("deviceId")) {
    if (!device->IsString()) return e.ReplyError(400, "bad_request", "\"deviceId\" must be a text.");
    for (const auto& [install, id] : session->DeviceByInstall) sent += id == device->String() ? 1 : 0;
    if (sent == 0) return e.ReplyError(404, "device_not_found", "No such device is registered.");
  } else {
    sent = std::int64_t(session->DeviceByInstall.size());
  }
  Core::JsonWriter json;
  json.StartObject();
  json.Integer("sent", sent);
  json.EndObject();
  e.ReplyJson(200, json.Text());
}

void NotificationAction(ApiState& state, Exchange e) {
  Session* session = state.SessionOf(e);
  if (!session) return;
  const auto body = ObjectBody(e);
  if (!body) return;
  const auto action = Text(body->Root(), "action");
  if (action != "done" && action != "read" && action != "unsubscribe") {
    return e.ReplyError(400, "bad_request", "\"action\" must be done, read or unsubscribe.");
  }
  if (!Text(body->Root(), "messageId"))
    return e.ReplyError(400, "bad_request", "\"messageId\" must be a text.");
  const auto* through = body->Root().Find("through");
  if (through && (action != "read" || !through->IsString())) {
    return e.ReplyError(400, "bad_request", "\"through\" goes with \"read\" only, as a text.");
  }
  Core::JsonWriter json;
  json.StartObject();
  json.String("action", *action);
  json.String("threadId", Decoded(e.Captures()[1]));
  json.EndObject();
  e.ReplyJson(200, json.Text());
}

void CreateDraft(ApiState& state, Exchange e) {
  Session* session = state.SessionOf(e);
  if (!session) return;
  const auto body = ObjectBody(e);
  if (!body) return;
  const auto parent = Text(body->Root(), "parentId");
  if (Text(body->Root(), "mode") != "reply" || !parent) {
    return e.ReplyError(400, "bad_request", "A draft needs \"mode\" reply and a \"parentId\".");
  }
  const std::string id = state.NewId("dr-");
  Draft draft{*parent, "<blockquote>Earlier in the conversation.</blockquote>"};
  session->Drafts[Decoded(e.Captures()[0])][id] = draft;
  e.ReplyJson(201, DraftJson(id, draft.Html));
}

// The session's draft that the path names, or null (answered 404).
Draft* DraftOf(Session& session, Exchange& e) {
  auto& drafts = session.Drafts[Decoded(e.Captures()[0])];
  const auto found = drafts.find(Decoded(e.Captures()[1]));
  if (found != drafts.end()) return &found->second;
  e.ReplyError(404, "draft_not_found", "No such draft.");
  return nullptr;
}

void FillDraft(ApiState& state, Exchange e) {
  Session* session = state.SessionOf(e);
  if (!session) return;
  const auto body = ObjectBody(e);
  if (!body) return;
  Draft* draft = DraftOf(*session, e);
  if (!draft) return;
  const auto html = Text(body->Root(), "html");
  if (!html) return e.ReplyError(400, "bad_request", "\"html\" must be a text.");
  draft->Html = *html;
  e.ReplyJson(200, DraftJson(Decoded(e.Captures()[1]), draft->Html));
}

void SendDraft(ApiState& state, Exchange e) {
  Session* session = state.SessionOf(e);
  if (!session) return;
  if (!ObjectBody(e)) return;
  if (!DraftOf(*session, e)) return;
  const std::string id = Decoded(e.Captures()[1]);
  session->Drafts[Decoded(e.Captures()[0])].erase(id);
  Core::JsonWriter json;
  json.StartObject();
  json.Key("sent");
  json.StartObject();
  json.String("id", id);
  json.EndObject();
  json.EndObject();
  e.ReplyJson(200, json.Text());
}

}  // namespace

void ApiPages::Register(Router& router) {
  const auto state = std::make_shared<ApiState>();
  const auto route = [&router, state](std::string_view method, std::string_view pattern,
                                      void (*handle)(ApiState&, Exchange)) {
    router.Add(method, pattern, [state, handle](Exchange e) { handle(*state, std::move(e)); });
  };
  route("GET", "/signin", &SignIn);
  route("GET", "/signout", &SignOut);
  route("POST", "/api/me/windows-device", &RegisterDevice);
  route("POST", "/api/me/push-devices/test", &TestNotification);
  route("POST", "/api/businesses/*/threads/*/notification-action", &NotificationAction);
  route("POST", "/api/businesses/*/drafts", &CreateDraft);
  route("PATCH", "/api/businesses/*/drafts/*", &FillDraft);
  route("POST", "/api/businesses/*/drafts/*/send", &SendDraft);
}

}  // namespace Mossquill
