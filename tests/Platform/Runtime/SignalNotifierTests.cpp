#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QThread>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Platform/Runtime/SignalNotifier.h"
#include "Platform/Support.h"

namespace Mossquill {
namespace {

// Runs what is already waiting in the event loop, so a wake that should have done nothing had its chance.
void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(SignalNotifier, EachSignalReachesTheNotifiersWatchingItOnTheUiThread) {
  std::vector<std::string> calls;
  std::vector<bool> onUiThread;
  auto record = [&](std::string name) {
    return [&, name] {
      calls.push_back(name);
      onUiThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    };
  };
  SignalNotifier first({SIGUSR1}, record("first"));
  SignalNotifier both({SIGUSR1, SIGUSR2}, record("both"));
  ASSERT_TRUE(first.Active());
  ASSERT_TRUE(both.Active());

  ::raise(SIGUSR2);
  EXPECT_TRUE(calls.empty());  // nothing runs inside the handler
  ASSERT_TRUE(Tests::PumpUntil([&] { return !calls.empty(); }));
  Settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"both"}));

  // Signals that came before the UI thread looked are one call for each notifier watching any of them.
  calls.clear();
  ::raise(SIGUSR1);
  ::raise(SIGUSR2);
  ::raise(SIGUSR1);
  ASSERT_TRUE(Tests::PumpUntil([&] { return calls.size() >= 2; }));
  Settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "both"}));
  EXPECT_EQ(onUiThread, std::vector<bool>(onUiThread.size(), true));
}

TEST(SignalNotifier, AGoneNotifierHearsNothingAndItsSignalIsDropped) {
  int usr1 = 0;
  int usr2 = 0;
  SignalNotifier stays({SIGUSR1}, [&] { ++usr1; });
  auto goes = std::make_unique<SignalNotifier>(std::initializer_list<int>{SIGUSR2}, [&] { ++usr2; });
  goes.reset();

  // Without a watcher SIGUSR2 would end the process by default; the kept handler drops it instead.
  ::raise(SIGUSR2);
  ::raise(SIGUSR1);
  ASSERT_TRUE(Tests::PumpUntil([&] { return usr1 == 1; }));
  Settle();
  EXPECT_EQ(usr2, 0);
}

TEST(SignalNotifier, HandlerKeepsErrnoEvenWhenThePipeIsFull) {
  int calls = 0;
  SignalNotifier notifier({SIGUSR1}, [&] { ++calls; });
  // More signals than the pipe holds: the later writes fail, which must not show in errno.
  for (int i = 0; i < 70000; ++i) ::raise(SIGUSR1);
  errno = EDOM;
  ::raise(SIGUSR1);
  EXPECT_EQ(errno, EDOM);

  ASSERT_TRUE(Tests::PumpUntil([&] { return calls == 1; }));
  Settle();
  EXPECT_EQ(calls, 1);  // the whole backlog is one wake
  ::raise(SIGUSR1);
  ASSERT_TRUE(Tests::PumpUntil([&] { return calls == 2; }));
}

TEST(SignalNotifier, AFailingCallbackIsRecordedAndTheNotifierGoesOn) {
  Tests::FaultLog faults;
  int calls = 0;
  SignalNotifier notifier({SIGUSR1}, [&] {
    ++calls;
    throw std::runtime_error("callback failed");
  });
  ::raise(SIGUSR1);
  ASSERT_TRUE(Tests::PumpUntil([&] { return calls == 1; }));
  ::raise(SIGUSR1);
  ASSERT_TRUE(Tests::PumpUntil([&] { return calls == 2; }));

  auto recorded = faults.Recorded();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].Where, std::optional<std::string>("ui"));
  EXPECT_NE(Faults::FullText(recorded[0].Error).find("callback failed"), std::string::npos);
}

}  // namespace
}  // namespace Mossquill
