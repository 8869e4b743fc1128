#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Notice.h"

namespace Mossquill::Core {

// Which missed mails get a notification of their own, and when they are summed up in one instead.
// At most one of the two lists is non-empty.
struct CatchUp {
  std::vector<Notice::Mail> Each;     // one mail per conversation, newest first
  std::vector<Notice::Mail> Summary;  // every missed mail, newest first

  // More conversations than the limit are summed up.
  static CatchUp Plan(std::vector<Notice::Mail> mails, std::int32_t limit);

  bool operator==(const CatchUp&) const = default;
  std::string ToString() const;
};

}  // namespace Mossquill::Core
