/*
 * Serves the program's API from state kept only in memory. Register builds one ApiState and shares
 * it with every handler through a shared pointer. Each handler first resolves the session from the
 * cookie, then reads the body as a JSON object, then checks its members, answering 401 or 400 and
 * stopping at the first failure. A session maps install names to device ids and businesses to
 * drafts. Ids come from one counter for the whole service, and test notices go out through
 * LiveService.
 */
#include "ApiPages.h"

#include <QUrl>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Json.h"
#include "LiveService.h"

namespace Mossquill {

namespace {

using Core::JsonDocument;
using Core::JsonValue;

struct Draft {
  std::string ParentId;
  std::string Html;
};

// What a signed-in session keeps here.
struct Session {
  // Install name to device id: registering the same install again keeps its first id.
  std::map<std::string, std::string> DeviceByInstall;
  // business id → draft id → draft
  std::map<std::string, std::map<std::string, Draft>> Drafts;
};

// Everything the API keeps, for as long as the service runs.
struct ApiState {
  ApiState(Sessions& signedIn, LiveService& live) : SignedIn(signedIn), Live(live) {}

  Sessions& SignedIn;
  LiveService& Live;
  // Kept[...] in SessionOf creates an empty Session the first time a signed-in token is seen here.
  std::map<std::string, Session> Kept;  // by session token
  int NextId = 0;

  // One counter serves devices and drafts of every session, so the first device gets "wd-1" and a
  // draft made next gets "dr-2".
  std::string NewId(std::string_view prefix) { return std::string(prefix) + std::to_string(++NextId); }

  // The session of the request's session cookie, or null (answered 401).
  Session* SessionOf(Exchange& e) {
    if (const auto token = SignedIn.TokenOf(e.Request())) return &Kept[*token];
    e.ReplyError(401, "signed_out", "Sign in to Mossquill first.");
    return nullptr;
  }
};

std::string Decoded(const std::string& segment) {
  // Percent escapes in a path segment are decoded, e.g. "a%20b" becomes "a b".
  return QUrl::fromPercentEncoding(QByteArray::fromStdString(segment)).toStdString();
}

// The request's body as a JSON object, or an answer of 400.
std::optional<JsonDocument> ObjectBody(Exchange& e) {
  // A body that throws JsonError and a well-formed body that is no object both fall through to the
  // same 400.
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

void RegisterDevice(ApiState& state, Exchange e) {
  Session* session = state.SessionOf(e);
  if (!session) return;
  const auto body = ObjectBody(e);
  if (!body) return;
  const auto install = Text(body->Root(), "install");
  if (!install || install->empty()) return e.ReplyError(400, "bad_request", "\"install\" must be a text.");
  // operator[] inserts an empty id for a new install, which is filled at once; a known install
  // keeps its id.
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

// The test notice as the program reads it; its link is the service's notification settings at the address
// the request came to.
std::string TestNotice(const Exchange& e, const std::optional<std::string>& device) {
  const std::string host = e.Request().Header("Host").value_or("127.0.0.1");
  Core::JsonWriter json;
  json.StartObject();
  json.String("kind", "test");
  json.String("title", "Test notification");
  json.String("body", "Mail for this device shows up like this.");
  json.String("url", "http://" + host + "/settings/notifications");
  if (device) json.String("device", *device);
  json.EndObject();
  return json.Take();
}

void TestNotification(ApiState& state, Exchange e) {
  Session* session = state.SessionOf(e);
  if (!session) return;
  const auto body = ObjectBody(e);
  if (!body) return;
  std::optional<std::string> named;
  if (const auto* device = body->Root().Find("deviceId")) {
    if (!device->IsString()) return e.ReplyError(400, "bad_request", "\"deviceId\" must be a text.");
    named = device->String();
    const auto& devices = session->DeviceByInstall;
    // deviceId only has to match one of this session's devices; the notice still goes to every
    // device, only carrying the name.
    if (std::none_of(devices.begin(), devices.end(), [&](const auto& kept) { return kept.second == named; }))
      return e.ReplyError(404, "device_not_found", "No such device is registered.");
  }
  const std::string notice = TestNotice(e, named);
  std::int64_t sent = 0;
  // sent adds up what PushTo returns for each of the session's device ids.
  for (const auto& [install, id] : session->DeviceByInstall) sent += state.Live.PushTo(id, notice);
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
  // A missing action is nullopt, which differs from all three words, so it is refused as well.
  if (action != "done" && action != "read" && action != "unsubscribe") {
    return e.ReplyError(400, "bad_request", "\"action\" must be done, read or unsubscribe.");
  }
  if (!Text(body->Root(), "messageId"))
    return e.ReplyError(400, "bad_request", "\"messageId\" must be a text.");
  const auto* through = body->Root().Find("through");
  // through is refused with done or unsubscribe, or when it is not a string.
  if (through && (action != "read" || !through->IsString())) {
    return e.ReplyError(400, "bad_request", "\"through\" goes with \"read\" only, as a text.");
  }
  Core::JsonWriter json;
  json.StartObject();
  json.String("action", *action);
  // Captures()[1] is read as the thread segment, percent-decoded; messageId is checked but not
  // echoed.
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
  // A new draft starts with a fixed quoted text that FillDraft later replaces.
  Draft draft{*parent, "<blockquote>Earlier in the conversation.</blockquote>"};
  // Stored under the decoded business segment, so a draft is found only through the same session
  // and business.
  session->Drafts[Decoded(e.Captures()[0])][id] = draft;
  e.ReplyJson(201, DraftJson(id, draft.Html));
}

// The session's draft that the path names, or null (answered 404).
Draft* DraftOf(Session& session, Exchange& e) {
  // operator[] adds an empty entry for an unknown business; the lookup then fails and answers 404.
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
  // The body is checked before the draft, so a bad body answers 400 even for an unknown draft.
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
  // Only an object body is required here; its members are not read.
  if (!ObjectBody(e)) return;
  if (!DraftOf(*session, e)) return;
  const std::string id = Decoded(e.Captures()[1]);
  // The draft is erased after DraftOf found it, so sending the same id again answers 404.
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

void ApiPages::Register(Router& router, Sessions& sessions, LiveService& live) {
  // Each handler holds a copy of this pointer, which keeps the state alive while the router keeps
  // any handler; router itself is captured by reference only for the calls below.
  const auto state = std::make_shared<ApiState>(sessions, live);
  const auto route = [&router, state](std::string_view method, std::string_view pattern,
                                      void (*handle)(ApiState&, Exchange)) {
    router.Add(method, pattern, [state, handle](Exchange e) { handle(*state, std::move(e)); });
  };
  route("POST", "/api/me/windows-device", &RegisterDevice);
  route("POST", "/api/me/push-devices/test", &TestNotification);
  route("POST", "/api/businesses/*/threads/*/notification-action", &NotificationAction);
  route("POST", "/api/businesses/*/drafts", &CreateDraft);
  route("PATCH", "/api/businesses/*/drafts/*", &FillDraft);
  route("POST", "/api/businesses/*/drafts/*/send", &SendDraft);
}

}  // namespace Mossquill
