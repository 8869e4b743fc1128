#include "Platform/Runtime/TerminationSignals.h"

#include <signal.h>

#include <QCoreApplication>
#include <QPointer>

#include "Platform/Runtime/SignalNotifier.h"

namespace Mossquill {

void TerminationSignals::Install(std::function<void()> handler) {
  // One request handler for the life of the application object; later calls change nothing.
  static QPointer<SignalNotifier> notifier;
  auto* app = QCoreApplication::instance();
  if (!app || notifier) return;
  notifier = new SignalNotifier({SIGTERM, SIGINT, SIGHUP}, std::move(handler), app);
}

}  // namespace Mossquill
