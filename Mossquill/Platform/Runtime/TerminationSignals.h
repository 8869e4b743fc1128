#pragma once

#include <functional>

namespace Mossquill {

// A request to end the program from outside (SIGTERM at log-out, SIGINT, SIGHUP) reaches the handler on the
// UI thread, so the program can quit the way it always does instead of dying mid-work.
class TerminationSignals {
 public:
  // Call on the UI thread once the application object exists; while one handler is in place, later calls
  // change nothing. An error escaping the handler is recorded as an unhandled UI error.
  static void Install(std::function<void()> handler);
};

}  // namespace Mossquill
