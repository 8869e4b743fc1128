#include "Platform/Runtime/CrashGuard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>

#include "Platform/Runtime/Faults.h"

namespace Mossquill {

namespace {

constexpr int FatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

std::atomic<bool> crashRecorded{false};
std::atomic<bool> installed{false};

// Room to run the handler when the crash was a stack overflow.
alignas(16) char alternateStack[64 * 1024];

void WriteError(std::string_view text) {
  // write(2) is safe in a signal handler; the result does not matter.
  auto written = ::write(STDERR_FILENO, text.data(), text.size());
  (void)written;
}

void OnFatalSignal(int signal) {
  // SA_RESETHAND has already restored the default action, so a fault inside the recording ends the process.
  if (!crashRecorded.exchange(true)) {
    WriteError("Mossquill: fatal signal ");
    WriteError(CrashGuard::SignalName(signal));
    WriteError("\n");
    // Recording takes locks and allocates, which a signal handler must not rely on; should it hang, the
    // alarm ends the process.
    ::alarm(5);
    Faults::Crashed(nullptr, CrashGuard::SignalName(signal));
  }
  ::raise(signal);
}

[[noreturn]] void OnTerminate() {
  if (!crashRecorded.exchange(true)) {
    Faults::Crashed(std::current_exception());
  }
  std::abort();
}

}  // namespace

void CrashGuard::Install() {
  if (installed.exchange(true)) return;
  std::set_terminate(OnTerminate);

  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof(alternateStack);
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int signal : FatalSignals) sigaction(signal, &action, nullptr);
}

std::string_view CrashGuard::SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "signal";
  }
}

}  // namespace Mossquill
