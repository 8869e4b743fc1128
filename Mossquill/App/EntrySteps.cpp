#include <QCoreApplication>
#include <fstream>
#include <iterator>
#include <memory>

#include "App/App.h"
#include "App/AppHost.h"
#include "App/BenchProbe.h"
#include "App/Program.h"
#include "Base/Config.h"
#include "Notifications/NotifierRegistration.h"
#include "Platform/AppNotifications/AppNotificationManager.h"
#include "Platform/Network/WebSocket.h"
#include "Platform/Runtime/Tasks.h"

namespace Mossquill {

namespace {

// The running composition root, for a request to end the program from outside.
std::weak_ptr<AppHost> running;

// What the application object keeps for the rest of the process.
struct Launched {
  std::shared_ptr<AppHost> Host;
  std::unique_ptr<BenchProbe> Probe;

  ~Launched() { Probe.reset(); }
};

}  // namespace

EntrySteps EntrySteps::Default() {
  EntrySteps steps;
  // Made before the UI and kept as long as the steps, past the host: the centre's clicks may come first.
  auto notifications = std::make_shared<NotifierRegistration>(AppNotificationManager::Default());
  steps.UnregisterNotifications = [notifications] { notifications->UnregisterAll(); };
  steps.BeginNotifications = [notifications] { notifications->Begin(); };
  steps.Launch = [notifications](App& app) -> std::shared_ptr<void> {
    // Tests and the benchmark run the real program against the local service, whose wss endpoint has a
    // certificate made for the run.
    if (app.Options().TestBase) Config::UseBase(std::string_view(*app.Options().TestBase));
    if (app.Options().TestBase && app.Options().TestCertificate) {
      std::ifstream pem(*app.Options().TestCertificate, std::ios::binary);
      WebSocket::TrustOnLoopback(std::string(std::istreambuf_iterator<char>(pem), {}));
    }
    auto launched = std::make_shared<Launched>();
    launched->Host = std::make_shared<AppHost>(app.Options(), *notifications, AppHost::Seams{},
                                               Program::Steps().SelfCheck);
    if (const auto& marks = app.Options().BenchMarksFile)
      launched->Probe = std::make_unique<BenchProbe>(*launched->Host, *marks);
    running = launched->Host;
    Tasks::Forget(launched->Host->Start());
    return launched;
  };
  steps.Quit = [](App&) {
    if (auto host = running.lock()) {
      host->Quit();
    } else {
      QCoreApplication::quit();
    }
  };
  return steps;
}

}  // namespace Mossquill
