#include "Mailboxes.h"

#include <algorithm>

namespace Mossquill {

std::string Mail::ToString() const {
  return "Mail { ThreadId = " + ThreadId + ", SenderName = " + SenderName +
         ", SenderAddress = " + SenderAddress + ", Subject = " + Subject + ", Text = " + Text +
         ", At = " + At.ToIso() + " }";
}

void Mailboxes::Deliver(const std::string& account, Mail mail) {
  byAccount_[account].push_back(std::move(mail));
}

std::vector<Mail> Mailboxes::Of(std::string_view account) const {
  const auto found = byAccount_.find(account);
  if (found == byAccount_.end()) return {};
  return {found->second.rbegin(), found->second.rend()};
}

const Mail* Mailboxes::Find(std::string_view account, std::string_view threadId) const {
  const auto found = byAccount_.find(account);
  if (found == byAccount_.end()) return nullptr;
  const auto& mails = found->second;
  const auto mail =
      std::find_if(mails.begin(), mails.end(), [&](const Mail& m) { return m.ThreadId == threadId; });
  return mail == mails.end() ? nullptr : &*mail;
}

}  // namespace Mossquill
