/*
 * Checks a cancellation source and its tokens: actions registered before cancelling run once on
 * the first Cancel, an unregistered one never runs, and one registered after cancelling runs at
 * once inside Register. Tokens compare by their source, and a default-constructed token never
 * reports cancellation and never runs what it is given.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "Platform/Runtime/Cancellation.h"

namespace Mossquill {
namespace {

TEST(Cancellation, ActionsRunOnceWhenCancelledAndAtOnceAfterwards) {
  CancellationSource source;
  const auto token = source.Token();
  std::vector<int> ran;
  token.Register([&] { ran.push_back(1); });
  const auto taken = token.Register([&] { ran.push_back(2); });
  token.Unregister(taken);
  EXPECT_FALSE(token.IsCancellationRequested());
  EXPECT_NO_THROW(token.ThrowIfCancellationRequested());

  source.Cancel();
  // A second Cancel runs nothing again, so ran stays {1}.
  source.Cancel();
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_TRUE(token.IsCancellationRequested());
  EXPECT_THROW(token.ThrowIfCancellationRequested(), OperationCanceledError);

  token.Register([&] { ran.push_back(3); });
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST(Cancellation, TokensTellTheirSourceAndADefaultOneNeverCancels) {
  CancellationSource first;
  CancellationSource second;
  EXPECT_TRUE(first.Token().SameSource(first.Token()));
  EXPECT_FALSE(first.Token().SameSource(second.Token()));

  const CancellationToken never;
  bool ran = false;
  never.Register([&] { ran = true; });
  EXPECT_FALSE(never.IsCancellationRequested());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace Mossquill
