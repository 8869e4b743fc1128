#include "App/Program.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "App/App.h"
#include "App/LaunchOptions.h"
#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Base/ReporterHooks.h"
#include "Notifications/Avatar.h"
#include "Platform/Activation/AppInstance.h"
#include "Platform/AppNotifications/DesktopNotifications.h"
#include "Platform/PlatformEnvironment.h"
#include "Platform/Runtime/CrashGuard.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/Faults.h"
#include "Platform/Runtime/LogSink.h"
#include "Platform/Runtime/TerminationSignals.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/WindowsNumbers.h"

namespace Mossquill {

namespace {

constexpr auto RedirectLimit = std::chrono::seconds(10);
constexpr std::uint32_t HandOverWaitMs = 15000;

std::atomic<int> exitCode{0};

bool Has(const std::vector<std::string>& args, std::string_view wanted) {
  return std::find(args.begin(), args.end(), wanted) != args.end();
}

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// The one reading of the environment for the layers below: each is handed what it uses.
UserFolders HandDownEnvironment() {
  const auto environment = PlatformEnvironment::Read(&LaunchOptions::ProcessEnvironment);
  environment.HandDown();
  Config::UseFolders(environment.Folders);
  if (!environment.Folders.Temp.empty()) Avatar::UseTemp(environment.Folders.Temp);
  return environment.Folders;
}

// Test seam: every activation handed over to this copy is appended to the file as one line.
void RecordForTests(const std::optional<std::string>& file, const AppActivation& activation) {
  if (!file) return;
  std::ofstream out(*file, std::ios::binary | std::ios::app);
  out << AppInstance::Encode(activation) << "\n";
}

}  // namespace

int Program::Main(int argc, char** argv) {
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const UserFolders folders = HandDownEnvironment();
  LogSink::Set(&Log::Write);

  if (Has(args, "--unregister")) {
    Steps().UnregisterNotifications();
    return 0;
  }

  CrashGuard::Install();
  auto options = LaunchOptions::Parse(args, &LaunchOptions::ProcessEnvironment);
  // The web engine prints its set-up (GL, surface, switches) at every start; the user's terminal is no place
  // for it unless Qt's logging rules ask.
  if (!options.QtLoggingRules)
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  AppInstance::SetLaunchArguments(args);

  std::shared_ptr<AppInstance> instance;
  std::exception_ptr keyFailure;
  if (options.CheckFolder) {
    // Only a finished self-check whose checks all passed makes the run a success.
    SetExitCode(1);
    Log::Info("self-check run in " + *options.CheckFolder + "; the instance key is not taken");
  } else {
    std::optional<std::filesystem::path> data;
    try {
      data = Config::Folder();
    } catch (...) {
      // Then the key is kept in the runtime or a private temporary folder only.
    }
    AppInstance::UsePlaces(InstanceChannel::Places::Of(folders, data));
    try {
      instance = AppInstance::FindOrRegisterForKey(InstanceKey);
    } catch (...) {
      // Without the key this copy still serves the user, but a later start cannot find it and runs beside it:
      // reported once the report sender is set up.
      keyFailure = std::current_exception();
    }
    if (instance && !instance->IsCurrent()) {
      HandOver(instance);
      return 0;
    }
    if (instance) Log::Info("instance key " + std::string(InstanceKey) + " taken");
  }

  Steps().BeginNotifications();

  if (Native::IsPackaged() && !options.CheckFolder) {
    auto kind = AppInstance::GetCurrent()->GetActivatedEventArgs().Kind;
    if (kind == ActivationKind::StartupTask || kind == ActivationKind::AppNotification) {
      auto changed = options;
      changed.Background = true;
      options = changed;
    }
  }

  // From here on unhandled errors, crashes and failed settings saves become reports.
  Reporter::UseLineFile(options.ReportsFile);
  ReporterHooks::Install();
  if (keyFailure) Reporter::Shared().Warn("instance key not taken", keyFailure);
  PrepareDisplayEnvironment();
  App app(argc, argv, options);
  // Heard for the whole run.
  Subscription recording;
  if (instance) {
    instance->StartListening();
    recording =
        instance->AddActivatedListener([file = options.ActivationsFile](const AppActivation& activation) {
          RecordForTests(file, activation);
        });
  }
  TerminationSignals::Install([&app] {
    Log::Info("asked to end");
    Steps().Quit(app);
  });
  DispatcherQueue::Ui()->TryEnqueue([&app] { app.OnLaunched(); });
  QCoreApplication::exec();
  // Every way out ends the loop: what the desktop still shows of ours could no longer be answered.
  DesktopNotifications::End();
  return ExitCode();
}

void Program::HandOver(std::shared_ptr<const AppInstance> running) {
  try {
    auto activation = AppInstance::GetCurrent()->GetActivatedEventArgs();
    Native::AllowSetForegroundWindow(running->ProcessId());
    auto done = Native::CreateEventW(true, false);
    if (done == EventHandle{}) throw std::runtime_error("no event object");
    std::thread([running, activation, done] {
      try {
        running->RedirectActivationTo(activation, RedirectLimit);
      } catch (...) {
        Log::Warn("hand-over failed: " + Faults::FullText(std::current_exception()));
      }
      Native::SetEvent(done);
    }).detach();
    std::uint32_t index = 0;
    auto result = Native::CoWaitForMultipleObjects(CoWait::Any, HandOverWaitMs, 1, &done, &index);
    if (result != ResultCode::Ok) {
      // The worker may still set the event, so it stays open until the process ends.
      throw std::runtime_error("the running copy kept this one waiting for 15 seconds");
    }
    Native::CloseHandle(done);
  } catch (...) {
    Log::Error("second copy couldn't hand over: " + Faults::FullText(std::current_exception()));
  }
}

EntrySteps& Program::Steps() {
  static EntrySteps steps = EntrySteps::Default();
  return steps;
}

int Program::ExitCode() {
  return exitCode;
}

void Program::SetExitCode(int code) {
  exitCode = code;
}

void Program::PrepareDisplayEnvironment() {
  if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM")) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
  }
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
}

}  // namespace Mossquill
