#include "Platform/Network/NetworkAvailability.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Mossquill {

namespace {

// The interfaces are looked at this often when no backend tells of changes.
constexpr auto PollInterval = std::chrono::seconds(5);

struct State {
  std::mutex Lock;  // Listeners, NextId, Started, Backend
  std::map<std::uint64_t, std::shared_ptr<const NetworkAvailability::Listener>> Listeners;
  std::uint64_t NextId = 1;
  bool Started = false;
  std::string Backend;

  // Held while listeners run, so that Unsubscribe can wait for a call under way. Recursive: a listener may
  // raise a change itself (a test that simulates from inside one).
  std::recursive_mutex CallLock;

  std::atomic<int> Simulated{-1};  // -1: the system's answer
  std::atomic<bool> System{false};
  std::atomic<bool> BackendKnows{false};
  QTimer* Poll = nullptr;     // the application's thread only
  bool BackendTried = false;  // the application's thread only
};

State& TheState() {
  static State state;
  return state;
}

bool InterfacesUp() {
  const auto interfaces = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& item : interfaces) {
    const auto flags = item.flags();
    if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)) continue;
    if (flags.testFlag(QNetworkInterface::IsLoopBack) || item.type() == QNetworkInterface::Loopback) continue;
    return true;
  }
  return false;
}

bool Effective(const State& state) {
  const int simulated = state.Simulated.load();
  return simulated >= 0 ? simulated == 1 : state.System.load();
}

void Raise(bool available) {
  State& state = TheState();
  std::lock_guard call(state.CallLock);
  std::vector<std::shared_ptr<const NetworkAvailability::Listener>> listeners;
  {
    std::lock_guard lock(state.Lock);
    for (const auto& [id, listener] : state.Listeners) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) {
    try {
      (*listener)(available);
    } catch (...) {
      // One listener's failure must not keep the notice from the others.
    }
  }
}

// On the application's thread, where the backend and the timer live.
void Refresh() {
  State& state = TheState();
  bool available = false;
  const auto* info = QNetworkInformation::instance();
  const auto reachability = info ? info->reachability() : QNetworkInformation::Reachability::Unknown;
  if (reachability != QNetworkInformation::Reachability::Unknown) {
    state.BackendKnows = true;
    available = reachability != QNetworkInformation::Reachability::Disconnected;
  } else {
    state.BackendKnows = false;
    available = InterfacesUp();
  }
  // Looking at the interfaces is needed only while the backend knows nothing.
  if (state.Poll) {
    if (state.BackendKnows)
      state.Poll->stop();
    else if (!state.Poll->isActive())
      state.Poll->start();
  }
  const bool before = state.System.exchange(available);
  if (before != available && state.Simulated.load() < 0) Raise(available);
}

// Loading the backend takes milliseconds (its plugins, the system's network monitor), so it is left out of
// the program's start: the interfaces answer until the first look at them, which loads it.
void LoadBackend() {
  State& state = TheState();
  if (state.BackendTried) return;
  state.BackendTried = true;
  if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
    auto* info = QNetworkInformation::instance();
    {
      std::lock_guard lock(state.Lock);
      state.Backend = info->backendName().toStdString();
    }
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, info,
                     [](QNetworkInformation::Reachability) { Refresh(); });
  }
}

void StartOnAppThread() {
  State& state = TheState();
  auto* app = QCoreApplication::instance();
  if (!app) return;
  // A backend may know nothing (Unknown) for a while, and without one only looking again shows a change.
  state.Poll = new QTimer(app);
  state.Poll->setInterval(PollInterval);
  QObject::connect(state.Poll, &QTimer::timeout, state.Poll, [] {
    LoadBackend();
    Refresh();
  });
  QObject::connect(state.Poll, &QObject::destroyed, [] { TheState().Poll = nullptr; });
  Refresh();
}

void EnsureStarted() {
  State& state = TheState();
  QCoreApplication* app = nullptr;
  {
    std::lock_guard lock(state.Lock);
    if (state.Started) return;
    app = QCoreApplication::instance();
    // Without an application object there is nowhere to listen yet; the interfaces answer until there is.
    state.System = InterfacesUp();
    if (!app) return;
    state.Started = true;
  }
  if (QThread::currentThread() == app->thread()) {
    StartOnAppThread();
  } else {
    QMetaObject::invokeMethod(app, &StartOnAppThread, Qt::QueuedConnection);
  }
}

}  // namespace

bool NetworkAvailability::IsAvailable() {
  EnsureStarted();
  return Effective(TheState());
}

std::uint64_t NetworkAvailability::Subscribe(Listener listener) {
  EnsureStarted();
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  const std::uint64_t id = state.NextId++;
  state.Listeners.emplace(id, std::make_shared<const Listener>(std::move(listener)));
  return id;
}

void NetworkAvailability::Unsubscribe(std::uint64_t id) {
  State& state = TheState();
  {
    std::lock_guard lock(state.Lock);
    state.Listeners.erase(id);
  }
  // A call that copied the listener before it was removed ends before this returns.
  std::lock_guard call(state.CallLock);
}

std::string NetworkAvailability::Source() {
  EnsureStarted();
  State& state = TheState();
  if (state.Simulated.load() >= 0) return "test";
  std::lock_guard lock(state.Lock);
  return state.BackendKnows.load() && !state.Backend.empty() ? state.Backend : "interfaces";
}

void NetworkAvailability::Simulate(std::optional<bool> available) {
  EnsureStarted();
  State& state = TheState();
  const bool before = Effective(state);
  state.Simulated = available ? (*available ? 1 : 0) : -1;
  const bool after = Effective(state);
  if (before != after) Raise(after);
}

}  // namespace Mossquill
