#include "CatchUp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Mossquill::Core {
namespace {

// A mail in a conversation, received the given minutes after 10:00 UTC.
Notice::Mail At(const std::string& id, const std::string& thread, int minutes, int offsetMinutes = 0) {
  Notice::Mail mail;
  mail.Id = id;
  mail.ThreadId = thread;
  mail.At = DateTimeOffset::FromParts(2026, 12, 8, 10, 0, 0).ToOffset(offsetMinutes) +
            std::chrono::duration_cast<Ticks>(std::chrono::minutes(minutes));
  return mail;
}

std::vector<std::string> Ids(const std::vector<Notice::Mail>& mails) {
  std::vector<std::string> ids;
  for (const Notice::Mail& mail : mails) ids.push_back(mail.Id);
  return ids;
}

using IdList = std::vector<std::string>;

TEST(CatchUpPlan, UpToTheLimitEachConversationGetsItsNewestMail) {
  // Six mails in five conversations, out of order; t1 has two.
  std::vector<Notice::Mail> mails{At("a", "t1", 1), At("b", "t2", 2), At("c", "t1", 6),
                                  At("d", "t3", 3), At("e", "t4", 5), At("f", "t5", 4)};
  CatchUp plan = CatchUp::Plan(mails, 5);
  EXPECT_EQ(Ids(plan.Each), (IdList{"c", "e", "f", "d", "b"}));
  EXPECT_TRUE(plan.Summary.empty());
}

TEST(CatchUpPlan, MoreConversationsThanTheLimitAreSummedUp) {
  std::vector<Notice::Mail> mails{At("a", "t1", 1), At("b", "t2", 2), At("c", "t3", 6), At("d", "t4", 3),
                                  At("e", "t5", 5), At("f", "t6", 4), At("g", "t1", 0)};
  CatchUp plan = CatchUp::Plan(mails, 5);
  EXPECT_TRUE(plan.Each.empty());
  // Every mail, not one per conversation.
  EXPECT_EQ(Ids(plan.Summary), (IdList{"c", "e", "f", "d", "b", "a", "g"}));
}

TEST(CatchUpPlan, SameInstantKeepsTheGivenOrder) {
  // 11:00+01:00 is the same instant as 10:00Z.
  std::vector<Notice::Mail> mails{At("a", "t1", 0), At("b", "t2", 0, 60), At("c", "t1", 0, -300),
                                  At("d", "t3", 1)};
  EXPECT_EQ(Ids(CatchUp::Plan(mails, 5).Each), (IdList{"d", "a", "b"}));
  EXPECT_EQ(Ids(CatchUp::Plan(mails, 2).Summary), (IdList{"d", "a", "b", "c"}));
}

TEST(CatchUpPlan, SortIsStableForManyMails) {
  // Enough mails that an unstable sort would reorder equal instants.
  std::vector<Notice::Mail> mails;
  IdList expected;
  for (int i = 0; i < 64; ++i) {
    mails.push_back(At("m" + std::to_string(i), "t" + std::to_string(i), i % 2));
    expected.push_back("m" + std::to_string(i));
  }
  std::stable_partition(expected.begin(), expected.end(),
                        [](const std::string& id) { return std::stoi(id.substr(1)) % 2 == 1; });
  EXPECT_EQ(Ids(CatchUp::Plan(mails, 64).Each), expected);
  EXPECT_EQ(Ids(CatchUp::Plan(mails, 63).Summary), expected);
}

TEST(CatchUpPlan, ThreadIdsCompareExactly) {
  std::vector<Notice::Mail> mails{At("a", "T1", 2), At("b", "t1", 1)};
  EXPECT_EQ(Ids(CatchUp::Plan(mails, 5).Each), (IdList{"a", "b"}));
  EXPECT_EQ(Ids(CatchUp::Plan(mails, 1).Summary), (IdList{"a", "b"}));
}

TEST(CatchUpPlan, NothingMissedPlansNothing) {
  EXPECT_EQ(CatchUp::Plan({}, 5), CatchUp{});
  EXPECT_EQ(CatchUp::Plan({}, 0), CatchUp{});
}

}  // namespace
}  // namespace Mossquill::Core
