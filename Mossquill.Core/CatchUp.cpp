#include "CatchUp.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace Mossquill::Core {

namespace {

std::string Show(const std::vector<Notice::Mail>& mails) {
  std::string text = "[";
  for (std::size_t i = 0; i < mails.size(); ++i) {
    if (i > 0) text += ", ";
    text += mails[i].ToString();
  }
  return text + "]";
}

}  // namespace

CatchUp CatchUp::Plan(std::vector<Notice::Mail> mails, std::int32_t limit) {
  // Stable, so mails of the same instant keep the order the service gave.
  std::stable_sort(mails.begin(), mails.end(),
                   [](const Notice::Mail& a, const Notice::Mail& b) { return a.At > b.At; });
  std::vector<Notice::Mail> newest;
  std::unordered_set<std::string_view> threads;
  for (const Notice::Mail& mail : mails) {
    if (threads.insert(mail.ThreadId).second) newest.push_back(mail);
  }
  CatchUp plan;
  if (static_cast<std::int64_t>(newest.size()) > limit) {
    plan.Summary = std::move(mails);
  } else {
    plan.Each = std::move(newest);
  }
  return plan;
}

std::string CatchUp::ToString() const {
  return "CatchUp { Each = " + Show(Each) + ", Summary = " + Show(Summary) + " }";
}

}  // namespace Mossquill::Core
