#include "Platform/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "Platform/Faults.h"

namespace Mossquill {

namespace {

int wakeFds[2] = {-1, -1};

void OnSignal(int signal) {
  // Only write(2) here; the UI thread does the rest.
  char byte = static_cast<char>(signal);
  auto written = ::write(wakeFds[1], &byte, 1);
  (void)written;
}

}  // namespace

void TerminationSignals::Install(std::function<void()> handler) {
  auto* app = QCoreApplication::instance();
  if (!app || wakeFds[0] >= 0 || ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [handler = std::move(handler)] {
    char bytes[16];
    while (::read(wakeFds[0], bytes, sizeof(bytes)) > 0) {
    }
    try {
      handler();
    } catch (...) {
      Faults::UnhandledUiError(std::current_exception());
    }
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace Mossquill
