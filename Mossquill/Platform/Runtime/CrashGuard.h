#pragma once

#include <string_view>

namespace Mossquill {

// Records a crash before the process ends: an error that escaped any thread (std::terminate) or a fatal
// signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL). The crash is recorded once as "crashed", the report
// queue is saved, and the process then ends the way it would have without the guard.
class CrashGuard {
 public:
  static void Install();
  static std::string_view SignalName(int signal);
};

}  // namespace Mossquill
