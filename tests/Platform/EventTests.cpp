/*
 * Tests Event and Lifetime through what callers can observe. Listeners run in the order they were
 * added, a throwing listener ends the raise, and tokens from Add remove listeners, also from other
 * threads. Watches taken from a Lifetime report alive only while their own owner exists and has
 * not ended. Each test builds its own event or owner, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Event.h"
#include "Platform/Lifetime.h"

namespace Mossquill {
namespace {

TEST(Event, RaisesInOrderAndStopsAtAFailingListener) {
  Event<const std::string&> event;
  std::vector<std::string> heard;
  event.Add([&](const std::string& text) { heard.push_back("first " + text); });
  auto failing = event.Add([](const std::string&) { throw std::runtime_error("broken"); });
  event.Add([&](const std::string& text) { heard.push_back("third " + text); });

  // The exception from the second listener leaves Raise, so the third listener never hears "a";
  // removing the failing token lets the next raise reach both others.
  EXPECT_THROW(event.Raise("a"), std::runtime_error);
  EXPECT_EQ(heard, std::vector<std::string>{"first a"});

  event.Remove(failing);
  event.Raise("b");
  EXPECT_EQ(heard, (std::vector<std::string>{"first a", "first b", "third b"}));
}

TEST(Event, AListenerRemovedWhileRaisingStillHearsThatRaiseOnly) {
  Event<> event;
  int heard = 0;
  EventToken second = 0;
  // The first listener removes the second while the first raise is under way; second is captured
  // by reference, so it holds the token assigned on the next line.
  event.Add([&] { event.Remove(second); });
  second = event.Add([&] { ++heard; });
  event.Raise();
  event.Raise();
  // heard is 1: the first raise still reached the listener being removed, and the second raise did
  // not, leaving only the remover counted.
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(event.Count(), 1u);
}

TEST(Event, ListenersComeAndGoFromAnyThread) {
  Event<int> event;
  std::atomic<int> sum{0};
  std::vector<std::thread> threads;
  std::vector<std::vector<EventToken>> tokens(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // 4 threads each add 100 listeners, so Count must reach 400 and Raise(1) must add 400; each
      // thread writes only its own tokens vector.
      for (int i = 0; i < 100; ++i) tokens[t].push_back(event.Add([&](int n) { sum += n; }));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(event.Count(), 400u);
  event.Raise(1);
  EXPECT_EQ(sum.load(), 400);

  threads.clear();
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Removal from 4 threads at once must leave no listener, so the final Raise leaves sum at
      // 400.
      for (auto token : tokens[t]) event.Remove(token);
    });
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
  // A watch tests false once its owner calls End, and a watch taken after End starts out dead.
  EXPECT_FALSE(early);
  EXPECT_FALSE(ending.Watch());
}

}  // namespace
}  // namespace Mossquill
