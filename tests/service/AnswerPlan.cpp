#include "AnswerPlan.h"

namespace Mossquill {

std::string PlannedAnswer::ToString() const {
  return "PlannedAnswer { Hang = " + std::string(Hang ? "true" : "false") +
         ", Endless = " + (Endless ? "true" : "false") + ", Status = " + std::to_string(Status) +
         ", Body = " + Body + ", ContentType = " + ContentType + ", Location = " + Location +
         ", ContentSecurityPolicy = " + ContentSecurityPolicy + " }";
}

void PlannedAnswer::Give(Exchange& exchange) const {
  const std::string_view type = ContentType.empty() ? std::string_view("application/json") : ContentType;
  if (Endless) return exchange.ReplyEndless(Status, type);
  HeaderList headers;
  if (Status >= 300 && Status <= 399)
    headers.emplace_back("Location", Location.empty() ? "/inbox" : Location);
  if (!ContentSecurityPolicy.empty()) headers.emplace_back("Content-Security-Policy", ContentSecurityPolicy);
  exchange.Reply(Status, type, Body, headers);
}

void AnswerPlan::Add(std::string path, const PlannedAnswer& answer, int times) {
  auto& queue = plans_[std::move(path)];
  const auto shared = std::make_shared<const PlannedAnswer>(answer);
  for (int i = 0; i < times; ++i) queue.push_back(shared);
}

std::shared_ptr<const PlannedAnswer> AnswerPlan::Take(std::string_view path) {
  const auto it = plans_.find(path);
  if (it == plans_.end()) return nullptr;
  auto answer = it->second.front();
  it->second.pop_front();
  if (it->second.empty()) plans_.erase(it);
  return answer;
}

}  // namespace Mossquill
