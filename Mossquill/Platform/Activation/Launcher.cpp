#include "Platform/Activation/Launcher.h"

#include <QThreadPool>

#include <chrono>
#include <mutex>
#include <system_error>

#include "Platform/Activation/SystemSettings.h"
#include "Platform/Runtime/Faults.h"
#include "Platform/Runtime/Process.h"
#include "Platform/Runtime/Tasks.h"
#include "Text.h"
#include "Uri.h"

namespace Mossquill {

namespace {

// xdg-open without a desktop's own opener runs the handler itself and waits for it (a browser that was not
// running yet); one still at work after this has found a handler, and it is left to run.
constexpr std::chrono::seconds OpenerAnswer{10};

std::mutex lock;
std::string program = "xdg-open";
Launcher::Handler handler;

// Never destroyed: the end of the program waits for no opener. One still at work is left to the desktop,
// and its answer, should it come while the process ends, reaches only what outlives the program's objects.
QThreadPool& Openers() {
  static QThreadPool* const openers = [] {
    auto* pool = new QThreadPool();
    // A worker each: a link clicked while others wait is never queued behind them.
    pool->setMaxThreadCount(64);
    return pool;
  }();
  return *openers;
}

}  // namespace

std::vector<std::string> Launcher::CommandFor(const std::string& uri) {
  std::lock_guard guard(lock);
  return {program, uri};
}

bool Launcher::LaunchUri(const std::string& uri) {
  // An absolute address starts with its scheme's letter, so it can never be read as an option.
  if (!Core::Uri::TryParse(uri)) return false;
  Handler replacement;
  std::string command;
  {
    std::lock_guard guard(lock);
    replacement = handler;
    command = program;
  }
  if (replacement) return replacement(uri);
  // The system's own settings pages mean nothing to xdg-open: they map to a desktop settings program or fail.
  if (Core::Text::EqualsIgnoreCase(uri.substr(0, 12), "ms-settings:")) return SystemSettings::Open(uri);
  try {
    // The opener's own failure ("no method available" where nothing handles the scheme) is its exit code.
    const auto code = Process::StartAndWait(command, {uri}, OpenerAnswer);
    return !code || *code == 0;
  } catch (const std::system_error&) {
    return false;
  }
}

QCoro::Task<bool> Launcher::LaunchUriAsync(std::string uri) {
  // The task is made before it is awaited: g++ 12 destroys temporaries of a co_await expression twice.
  auto work = [uri = std::move(uri)] { return LaunchUri(uri); };
  auto running = Tasks::RunOnWorker(std::move(work), &Openers());
  co_return co_await std::move(running);
}

void Launcher::LaunchInBackground(std::string uri, std::function<void(bool, std::exception_ptr)> done) {
  Openers().start([uri = std::move(uri), done = std::move(done)] {
    bool opened = false;
    std::exception_ptr error;
    try {
      opened = LaunchUri(uri);
    } catch (...) {
      error = std::current_exception();
    }
    try {
      if (done) done(opened, error);
    } catch (...) {
      Faults::UnobservedTaskError(std::current_exception());
    }
  });
}

void Launcher::UseProgram(std::string replacement) {
  std::lock_guard guard(lock);
  program = replacement.empty() ? "xdg-open" : std::move(replacement);
}

void Launcher::UseHandlerForTests(Handler replacement) {
  std::lock_guard guard(lock);
  handler = std::move(replacement);
}

}  // namespace Mossquill
