#include "ReportUpload.h"

#include "Json.h"
#include "Service.h"

namespace Mossquill {

void ReportUpload::Register(Router& router) {
  router.Add("POST", Core::Service::ReportPath, &ReportUpload::Take);
}

void ReportUpload::Take(Exchange exchange) {
  const auto& body = exchange.Request().Body;
  if (body.size() > MaxBytes) return exchange.ReplyError(413, "too_large", "The batch is too large.");
  std::size_t events = 0;
  try {
    const auto document = Core::JsonDocument::Parse(body);
    const auto* list = document.Root().IsObject() ? document.Root().Find("events") : nullptr;
    if (!list || !list->IsArray()) {
      return exchange.ReplyError(400, "bad_report", "The batch has no \"events\" array.");
    }
    events = list->Items().size();
  } catch (const Core::JsonError& e) {
    return exchange.ReplyError(400, "bad_report", std::string("The batch is no JSON: ") + e.what());
  }
  Core::JsonWriter json;
  json.StartObject();
  json.Integer("accepted", std::int64_t(events));
  json.EndObject();
  exchange.ReplyJson(200, json.Text());
}

}  // namespace Mossquill
