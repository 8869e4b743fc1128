#include "Platform/Runtime/SignalNotifier.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <algorithm>
#include <bitset>
#include <cerrno>
#include <csignal>
#include <exception>

#include "Platform/Runtime/Faults.h"

namespace Mossquill {

namespace {

// The process's wake pipe. It is made once and never closed: a handler on any thread may be writing to it.
int wakeRead = -1;
volatile std::sig_atomic_t wakeWrite = -1;

// What the UI thread keeps; only it touches this.
struct Watch {
  std::vector<SignalNotifier*> Notifiers;  // in the order they were made
  std::bitset<NSIG> Handled;               // signals whose handler is in place
  QPointer<QSocketNotifier> Reader;
};

Watch& State() {
  static Watch watch;
  return watch;
}

void OnSignal(int signal) {
  // write(2) is async-signal-safe; a full pipe drops the byte, and a wake is already pending then.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] auto written = ::write(wakeWrite, &byte, 1);
  errno = saved;
}

bool MakePipe() {
  if (wakeRead >= 0) return true;
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wakeRead = fds[0];
  wakeWrite = fds[1];
  return true;
}

bool InstallHandler(int signal) {
  auto& watch = State();
  if (signal <= 0 || signal >= NSIG) return false;
  if (watch.Handled.test(static_cast<std::size_t>(signal))) return true;
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(signal, &action, nullptr) != 0) return false;
  watch.Handled.set(static_cast<std::size_t>(signal));
  return true;
}

}  // namespace

SignalNotifier::SignalNotifier(std::initializer_list<int> signalNumbers, std::function<void()> callback,
                               QObject* parent)
    : QObject(parent), signals_(signalNumbers), callback_(std::move(callback)) {
  auto* app = QCoreApplication::instance();
  if (!app || !MakePipe()) return;
  auto& watch = State();
  if (!watch.Reader) {
    watch.Reader = new QSocketNotifier(wakeRead, QSocketNotifier::Read, app);
    QObject::connect(watch.Reader.data(), &QSocketNotifier::activated, watch.Reader.data(), &Deliver);
  }
  watch.Notifiers.push_back(this);
  active_ = true;
  for (int signal : signals_) active_ = InstallHandler(signal) && active_;
}

SignalNotifier::~SignalNotifier() {
  std::erase(State().Notifiers, this);
}

void SignalNotifier::Deliver() {
  std::bitset<NSIG> came;
  unsigned char bytes[64];
  ssize_t count = 0;
  while ((count = ::read(wakeRead, bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < count; ++i) {
      if (bytes[i] < NSIG) came.set(bytes[i]);
    }
  }
  // A callback may end notifiers, its own among them, so each is looked up again before it runs.
  const auto notifiers = State().Notifiers;
  for (auto* notifier : notifiers) {
    const auto& live = State().Notifiers;
    if (std::find(live.begin(), live.end(), notifier) == live.end()) continue;
    const bool wanted = std::any_of(notifier->signals_.begin(), notifier->signals_.end(), [&](int signal) {
      return signal > 0 && signal < NSIG && came.test(static_cast<std::size_t>(signal));
    });
    if (!wanted) continue;
    const auto callback = notifier->callback_;
    try {
      if (callback) callback();
    } catch (...) {
      Faults::UnhandledUiError(std::current_exception());
    }
  }
}

}  // namespace Mossquill
