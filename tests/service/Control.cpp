/*
 * Serves the /_test/ endpoints over a recorder, answer plan, held-request list and endless log
 * that it reads and changes through references. Each POST body passes through ReadBody, and its
 * members are checked with StringMember and NumberMember, answering 400 at the first bad one. A
 * wait is parked as a Waiter keyed by id. It ends on the first check, on a later Recorded signal,
 * or when its timer fires, and EndWaiter answers it only once.
 */
#include "Control.h"

#include <QTimer>

#include "Json.h"

namespace Mossquill {

namespace {

using Core::JsonDocument;
using Core::JsonValue;

// A control request's body: a JSON object, or nothing at all.
std::optional<JsonDocument> ReadBody(Exchange& exchange) {
  const auto& body = exchange.Request().Body;
  // An empty or whitespace-only body counts as {}, so a control call may send no body at all.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return JsonDocument::Parse("{}");
  try {
    auto document = JsonDocument::Parse(body);
    if (document.Root().IsObject()) return document;
    exchange.ReplyError(400, "bad_request", "The body must be a JSON object.");
  } catch (const Core::JsonError& e) {
    exchange.ReplyError(400, "bad_request", std::string("The body is no JSON: ") + e.what());
  }
  return std::nullopt;
}

std::optional<std::string> StringMember(const JsonValue& root, std::string_view name) {
  const auto* value = root.Find(name);
  if (!value || !value->IsString()) return std::nullopt;
  return value->String();
}

// A whole number in [low, high] or, when the member is missing, the fallback; nothing when it is wrong.
std::optional<std::int64_t> NumberMember(const JsonValue& root, std::string_view name, std::int64_t low,
                                         std::int64_t high, std::int64_t fallback) {
  const auto* value = root.Find(name);
  // The fallback is returned as given, even outside [low, high]; callers rely on this for markers
  // such as 0 for "no status" or -1 for "no stall".
  if (!value) return fallback;
  if (!value->IsNumber()) return std::nullopt;
  const auto number = value->TryInt64();
  // A number that TryInt64 cannot read as a whole 64-bit value counts as wrong, just like one out
  // of range.
  if (!number || *number < low || *number > high) return std::nullopt;
  return number;
}

std::string CountJson(std::string_view name, std::int64_t count) {
  Core::JsonWriter json;
  json.StartObject();
  json.Integer(name, count);
  json.EndObject();
  return json.Take();
}

}  // namespace

Control::Control(Router& router, Recorder& recorder, AnswerPlan& plan, HeldRequests& held,
                 EndlessLog& endless, std::function<void(Exchange)> answerNormally, QObject* parent)
    : QObject(parent),
      recorder_(recorder),
      plan_(plan),
      held_(held),
      endless_(endless),
      answerNormally_(std::move(answerNormally)) {
  // Each handler captures this and calls the member of the same name.
  router.Add("GET", "/_test/requests", [this](Exchange e) { Requests(std::move(e)); });
  router.Add("POST", "/_test/clear", [this](Exchange e) { Clear(std::move(e)); });
  router.Add("POST", "/_test/answer", [this](Exchange e) { Answer(std::move(e)); });
  router.Add("POST", "/_test/release", [this](Exchange e) { Release(std::move(e)); });
  router.Add("GET", "/_test/held", [this](Exchange e) { Held(std::move(e)); });
  router.Add("GET", "/_test/endless", [this](Exchange e) { Endless(std::move(e)); });
  router.Add("POST", "/_test/wait", [this](Exchange e) { Wait(std::move(e)); });
  // Every newly recorded request rechecks all parked waiters.
  connect(&recorder_, &Recorder::Recorded, this, &Control::CheckWaiters);
}

void Control::Requests(Exchange exchange) {
  exchange.ReplyJson(200, Recorder::ToJson(recorder_.Requests(exchange.Request().QueryValue("path"))));
}

void Control::Clear(Exchange exchange) {
  recorder_.Clear();
  plan_.Clear();
  endless_.Clear();
  // Answered rather than cut off: a client resends a request whose connection closes unanswered, and the
  // resent copy would land in the fresh record.
  held_.Release(std::nullopt,
                [](Exchange e) { e.ReplyError(503, "cleared", "The test cleared the service."); });
  exchange.ReplyJson(200, "{}");
}

void Control::Answer(Exchange exchange) {
  const auto document = ReadBody(exchange);
  if (!document) return;
  const auto& root = document->Root();
  const auto path = StringMember(root, "path");
  if (!path || path->empty() || path->front() != '/') {
    return exchange.ReplyError(400, "bad_request", "\"path\" must be a path beginning with \"/\".");
  }
  PlannedAnswer answer;
  const auto* given = root.Find("answer");
  if (given && given->IsString() && given->String() == "hang") {
    answer.Hang = true;
  } else if (const auto status = NumberMember(root, "answer", 200, 599, 0); given && status) {
    answer.Status = int(*status);
  } else {
    return exchange.ReplyError(400, "bad_request",
                               "\"answer\" must be a status from 200 to 599 or \"hang\".");
  }
  const auto times = NumberMember(root, "times", 1, 10000, 1);
  if (!times) return exchange.ReplyError(400, "bad_request", "\"times\" must be a number from 1 to 10000.");
  answer.Body = StringMember(root, "body").value_or("");
  answer.ContentType = StringMember(root, "contentType").value_or("");
  answer.Location = StringMember(root, "location").value_or("");
  answer.ContentSecurityPolicy = StringMember(root, "contentSecurityPolicy").value_or("");
  if (const auto* endless = root.Find("endless")) {
    // endless is refused alongside hang even when it is false.
    if (!endless->IsBool() || answer.Hang)
      return exchange.ReplyError(400, "bad_request", "\"endless\" must be true or false, with a status.");
    answer.Endless = endless->Bool();
  }
  if (const auto* bomb = root.Find("bomb")) {
    if (!bomb->IsBool() || answer.Hang || answer.Endless)
      return exchange.ReplyError(400, "bad_request", "\"bomb\" must be true or false, with a status.");
    answer.Bomb = bomb->Bool();
  }
  const auto pieces = NumberMember(root, "pieces", 1, 10000, 1);
  const auto gap = NumberMember(root, "gapMs", 0, 600'000, 0);
  // stallAfter's upper bound is the pieces value, so with pieces 4 it may be 0 to 4, and -1 marks
  // it absent.
  const auto stall = NumberMember(root, "stallAfter", 0, pieces.value_or(0), -1);
  // Chunking or stalling goes only with a plain status; hang, endless and bomb refuse it.
  if (!pieces || !gap || !stall ||
      ((*pieces > 1 || *stall >= 0) && (answer.Hang || answer.Endless || answer.Bomb)))
    return exchange.ReplyError(400, "bad_request",
                               "\"pieces\" (1 to 10000), \"gapMs\" and \"stallAfter\" (up to \"pieces\") "
                               "must be whole numbers, with a status and a body.");
  answer.Pieces = int(*pieces);
  answer.GapMs = int(*gap);
  if (*stall >= 0) answer.StallAfter = int(*stall);
  plan_.Add(*path, answer, int(*times));
  exchange.ReplyJson(200, "{}");
}

void Control::Release(Exchange exchange) {
  const auto document = ReadBody(exchange);
  if (!document) return;
  const auto& root = document->Root();
  const auto path = StringMember(root, "path");
  if (root.Find("path") && !path) return exchange.ReplyError(400, "bad_request", "\"path\" must be a text.");
  const auto status = NumberMember(root, "answer", 200, 599, 0);
  if (!status) return exchange.ReplyError(400, "bad_request", "\"answer\" must be a status from 200 to 599.");
  int released = 0;
  // 0 is the fallback for a missing answer: held requests then get their normal answers. Otherwise
  // each gets a bare PlannedAnswer with that status, the JSON content type and an empty body.
  if (*status == 0) {
    released = held_.Release(path, answerNormally_);
  } else {
    PlannedAnswer answer;
    answer.Status = int(*status);
    released = held_.Release(path, [&answer](Exchange e) { answer.Give(e); });
  }
  exchange.ReplyJson(200, CountJson("released", released));
}

void Control::Held(Exchange exchange) {
  exchange.ReplyJson(200, CountJson("count", held_.Count()));
}

void Control::Endless(Exchange exchange) {
  exchange.ReplyJson(200, endless_.ToJson());
}

void Control::Wait(Exchange exchange) {
  const auto document = ReadBody(exchange);
  if (!document) return;
  const auto& root = document->Root();
  const auto path = StringMember(root, "path");
  if (root.Find("path") && !path) return exchange.ReplyError(400, "bad_request", "\"path\" must be a text.");
  const auto count = NumberMember(root, "count", 0, 1'000'000, 1);
  const auto timeout = NumberMember(root, "timeoutMs", 0, 600'000, 10'000);
  if (!count || !timeout) {
    return exchange.ReplyError(400, "bad_request", "\"count\" and \"timeoutMs\" must be whole numbers.");
  }
  // The waiter is parked before the count check so that EndWaiter can answer it by id in either
  // case; a count of 0 is reached at once.
  const int id = nextWaiter_++;
  waiters_.emplace(id, Waiter{std::move(exchange), path, std::size_t(*count)});
  if (recorder_.Count(path) >= std::size_t(*count)) return EndWaiter(id, true);
  // The timer uses this as its context, so it cannot fire after Control is gone; if the waiter
  // already ended, EndWaiter finds no id and returns.
  QTimer::singleShot(int(*timeout), this, [this, id] { EndWaiter(id, false); });
}

void Control::CheckWaiters() {
  // Ids are collected first because EndWaiter erases from waiters_ while the loop would still be
  // iterating it.
  std::vector<int> reached;
  for (const auto& [id, waiter] : waiters_) {
    if (recorder_.Count(waiter.Path) >= waiter.Count) reached.push_back(id);
  }
  for (const int id : reached) EndWaiter(id, true);
}

void Control::EndWaiter(int id, bool reached) {
  const auto it = waiters_.find(id);
  if (it == waiters_.end()) return;
  // Moved out and erased before replying, so a late timer or signal finds nothing left to answer.
  auto waiter = std::move(it->second);
  waiters_.erase(it);
  // The count is read again here, so a timeout reports how many had arrived by then, e.g. 2 of an
  // awaited 3.
  const auto count = std::int64_t(recorder_.Count(waiter.Path));
  if (reached) {
    waiter.Pending.ReplyJson(200, CountJson("count", count));
  } else {
    Core::JsonWriter json;
    json.StartObject();
    json.String("error", "timed_out");
    json.String("message", "Fewer requests arrived than awaited.");
    json.Integer("count", count);
    json.EndObject();
    waiter.Pending.ReplyJson(504, json.Text());
  }
}

}  // namespace Mossquill
