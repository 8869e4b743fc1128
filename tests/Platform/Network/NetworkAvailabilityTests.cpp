/*
 * Tests that availability notices reach subscribers only when the answer changes, that a simulated
 * answer overrides the system's and then hands it back, and that the backend loads at the first
 * poll rather than the first question. Notices subscribes when built and records each bool it is
 * told until End or its destruction. The fixture ends any simulation after each test so none leaks
 * into the next.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkInformation>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Network/NetworkAvailability.h"

namespace Mossquill::Tests {
namespace {

// Every notice a subscription receives while it lives.
class Notices {
 public:
  Notices() {
    // The callback captures this, so a Notices must stay where it was built; seen_ is written
    // under lock_, and Seen returns a copy taken under the same lock.
    id_ = NetworkAvailability::Subscribe([this](bool available) {
      std::lock_guard lock(lock_);
      seen_.push_back(available);
    });
  }
  ~Notices() { End(); }
  void End() {
    // An id of 0 marks no subscription, so End may run twice, by hand and from the destructor.
    if (id_) NetworkAvailability::Unsubscribe(id_);
    id_ = 0;
  }
  std::vector<bool> Seen() const {
    std::lock_guard lock(lock_);
    return seen_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<bool> seen_;
  std::uint64_t id_ = 0;
};

class NetworkAvailabilityTest : public ::testing::Test {
 protected:
  void TearDown() override { NetworkAvailability::Simulate(std::nullopt); }
};

TEST_F(NetworkAvailabilityTest, SimulatedChangesReachTheListenersOnlyWhenTheAnswerChanges) {
  NetworkAvailability::Simulate(true);
  // Subscribed when the answer is already true, so repeating true is no change and sends nothing.
  Notices notices;
  NetworkAvailability::Simulate(true);
  EXPECT_TRUE(notices.Seen().empty());
  EXPECT_TRUE(NetworkAvailability::IsAvailable());
  EXPECT_EQ(NetworkAvailability::Source(), "test");

  NetworkAvailability::Simulate(false);
  EXPECT_FALSE(NetworkAvailability::IsAvailable());
  NetworkAvailability::Simulate(false);
  // The repeated false is dropped, leaving only the two changes.
  NetworkAvailability::Simulate(true);
  EXPECT_EQ(notices.Seen(), (std::vector<bool>{false, true}));
}

TEST_F(NetworkAvailabilityTest, UnsubscribedListenerHearsNothing) {
  NetworkAvailability::Simulate(true);
  Notices kept;
  Notices ended;
  ended.End();
  NetworkAvailability::Simulate(false);
  EXPECT_EQ(kept.Seen(), std::vector<bool>{false});
  EXPECT_TRUE(ended.Seen().empty());
}

TEST_F(NetworkAvailabilityTest, EndingTheSimulationGivesTheSystemsAnswerBack) {
  const bool system = NetworkAvailability::IsAvailable();
  const auto source = NetworkAvailability::Source();
  EXPECT_NE(source, "test");
  RecordProperty("Source", source);
  // The simulation starts opposite to the system, so ending it is a change, and the only one the
  // later subscriber hears.
  NetworkAvailability::Simulate(!system);
  Notices notices;
  NetworkAvailability::Simulate(std::nullopt);
  EXPECT_EQ(NetworkAvailability::IsAvailable(), system);
  EXPECT_EQ(NetworkAvailability::Source(), source);
  EXPECT_EQ(notices.Seen(), std::vector<bool>{system});
}

// Loading the backend is left out of the program's start: the first question is answered from the
// interfaces, and the first poll, 5 s later, loads the backend.
TEST_F(NetworkAvailabilityTest, TheBackendLoadsAtTheFirstPollRatherThanAtTheFirstQuestion) {
  NetworkAvailability::IsAvailable();
  EXPECT_EQ(QNetworkInformation::instance(), nullptr);
  EXPECT_EQ(NetworkAvailability::Source(), "interfaces");
  if (QNetworkInformation::availableBackends().isEmpty()) GTEST_SKIP() << "no backend on this system";
  QElapsedTimer waited;
  waited.start();
  // Pumps events in 50 ms slices for up to 10 s, waiting for the poll to create the instance.
  while (!QNetworkInformation::instance() && waited.elapsed() < 10'000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_NE(QNetworkInformation::instance(), nullptr);
}

}  // namespace
}  // namespace Mossquill::Tests
