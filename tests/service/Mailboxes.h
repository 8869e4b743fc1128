#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"

namespace Mossquill {

// One mail as an account's inbox and the mail's own page show it.
struct Mail {
  std::string ThreadId;
  std::string SenderName;
  std::string SenderAddress;
  std::string Subject;
  std::string Text;
  Core::DateTimeOffset At;

  bool operator==(const Mail&) const = default;
  std::string ToString() const;
};

// The mail each account (a signed-in user's name) was sent, kept as long as the service runs. Used on the
// service's one thread; nothing here fails.
class Mailboxes {
 public:
  void Deliver(const std::string& account, Mail mail);
  // The account's mail, newest first.
  std::vector<Mail> Of(std::string_view account) const;
  // The account's mail of that thread, or null.
  const Mail* Find(std::string_view account, std::string_view threadId) const;

 private:
  std::map<std::string, std::vector<Mail>, std::less<>> byAccount_;  // oldest first
};

}  // namespace Mossquill
