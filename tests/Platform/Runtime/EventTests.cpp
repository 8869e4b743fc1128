/*
 * Tests Event, Subscription and Lifetime. An Event calls its listeners in the order they were
 * added and lets a throwing listener's error stop the raise; each Add returns a Subscription that
 * removes its listener when reset, replaced or destroyed, may outlive its Event, and may be used
 * from several threads. A Lifetime hands out watches that report alive until it is destroyed or
 * ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/Event.h"
#include "Platform/Runtime/Lifetime.h"

namespace Mossquill {
namespace {

TEST(Event, RaisesInOrderAndStopsAtAFailingListener) {
  Event<const std::string&> event;
  std::vector<std::string> heard;
  const auto first = event.Add([&](const std::string& text) { heard.push_back("first " + text); });
  auto failing = event.Add([](const std::string&) { throw std::runtime_error("broken"); });
  const auto third = event.Add([&](const std::string& text) { heard.push_back("third " + text); });

  EXPECT_THROW(event.Raise("a"), std::runtime_error);
  // The third listener is not called once the second throws.
  EXPECT_EQ(heard, std::vector<std::string>{"first a"});

  failing.Reset();
  event.Raise("b");
  EXPECT_EQ(heard, (std::vector<std::string>{"first a", "first b", "third b"}));
}

TEST(Event, ASubscriptionEndsWithItsOwnerAndMovesWithoutEnding) {
  Event<> event;
  int heard = 0;
  {
    auto subscription = event.Add([&] { ++heard; });
    Subscription moved = std::move(subscription);
    // Moving leaves the source empty and the listener still registered, so Count stays 1.
    EXPECT_FALSE(subscription);
    EXPECT_TRUE(moved);
    event.Raise();
    EXPECT_EQ(event.Count(), 1u);
    // Taking another's place ends the one held before.
    moved = event.Add([&] { heard += 10; });
    EXPECT_EQ(event.Count(), 1u);
    event.Raise();
  }
  event.Raise();
  // heard is 1 from the first listener plus 10 from its replacement; both are gone once the scope
  // ends, so the last Raise adds nothing.
  EXPECT_EQ(heard, 11);
  EXPECT_EQ(event.Count(), 0u);
}

TEST(Event, ASubscriptionMayOutliveItsEvent) {
  Subscription outliving;
  {
    Event<int> event;
    outliving = event.Add([](int) {});
  }
  EXPECT_TRUE(outliving);
  outliving.Reset();
  EXPECT_FALSE(outliving);
}

TEST(Event, AListenerEndedWhileRaisingStillHearsThatRaiseOnly) {
  Event<> event;
  int heard = 0;
  Subscription second;
  const auto first = event.Add([&] { second.Reset(); });
  second = event.Add([&] { ++heard; });
  event.Raise();
  event.Raise();
  // heard is 1: the second listener ran in the raise that ended it but not in the next.
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(event.Count(), 1u);
}

TEST(Event, ListenersComeAndGoFromAnyThread) {
  Event<int> event;
  std::atomic<int> sum{0};
  std::vector<std::thread> threads;
  std::vector<std::vector<Subscription>> subscriptions(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) subscriptions[t].push_back(event.Add([&](int n) { sum += n; }));
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads with 100 Adds each give 400 listeners, and one Raise(1) sums to 400.
  EXPECT_EQ(event.Count(), 400u);
  event.Raise(1);
  EXPECT_EQ(sum.load(), 400);

  threads.clear();
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] { subscriptions[t].clear(); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(event.Count(), 0u);
  event.Raise(1);
  EXPECT_EQ(sum.load(), 400);
}

TEST(Lifetime, WatchesEndWithTheOwnerOrItsEarlyEnd) {
  LifetimeWatch before;
  EXPECT_FALSE(before.Alive());

  auto owner = std::make_unique<Lifetime>();
  const auto watch = owner->Watch();
  EXPECT_TRUE(watch.Alive());
  const Lifetime copy = *owner;  // another owner: its watches do not follow the first
  owner.reset();
  EXPECT_FALSE(watch.Alive());
  EXPECT_TRUE(copy.Watch().Alive());

  Lifetime ending;
  const auto early = ending.Watch();
  ending.End();
  EXPECT_FALSE(early);
  EXPECT_FALSE(ending.Watch());
}

}  // namespace
}  // namespace Mossquill
