#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcorotask.h>

namespace Mossquill {

class App;
class AppHost;
class AppInstance;

// The steps of the start-up that other components provide. EntrySteps.cpp is the one place that fills them,
// every one but SelfCheck.
struct EntrySteps {
  std::function<void()> UnregisterNotifications;  // "--unregister": remove the notification registrations
  std::function<void()> BeginNotifications;       // register notifications before the UI starts
  // Builds and starts the composition root; what it returns lives as long as the application. Raises when
  // the composition root cannot be built.
  std::function<std::shared_ptr<void>(App&)> Launch;
  // Ends the program as its own Quit does, when the system asks it to end.
  std::function<void(App&)> Quit;
  // The self-check a "--check" start runs instead of the normal start; main.cpp hands it in, as it stands
  // above the composition root. Empty: such a start records "launch failed" and ends with 1.
  std::function<QCoro::Task<void>(AppHost& host, std::string folder)> SelfCheck;

  static EntrySteps Default();
};

// The process entry: one running copy per user, the hand-over of a second start, and the exit code.
class Program {
 public:
  static constexpr const char* InstanceKey = "Mossquill";

  static int Main(int argc, char** argv);
  // Redirects this process's activation to the running copy, waiting at most 15 s; failures are logged.
  static void HandOver(std::shared_ptr<const AppInstance> running);

  static EntrySteps& Steps();
  static int ExitCode();
  static void SetExitCode(int code);

  // Without a display the program runs off screen; as root the web view runs without its sandbox.
  static void PrepareDisplayEnvironment();
};

}  // namespace Mossquill
