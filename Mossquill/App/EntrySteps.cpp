#include <QCoreApplication>
#include <cstdlib>
#include <memory>

#include "App/App.h"
#include "App/AppHost.h"
#include "App/BenchProbe.h"
#include "App/Program.h"
#include "Base/Config.h"
#include "Platform/Tasks.h"
#include "Uri.h"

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

// Test seam: "MOSSQUILL_TEST_BASE_URL" points the program at a service on this machine, so tests and the
// benchmark run the real program against the local service. Any other host is ignored.
void UseTestBase() {
  const char* text = std::getenv("MOSSQUILL_TEST_BASE_URL");
  if (!text || !*text) return;
  const auto uri = Core::Uri::TryParse(text);
  if (!uri || (uri->Host != "127.0.0.1" && uri->Host != "localhost")) return;
  Config::UseBase(std::string_view(text));
}

}  // namespace

// The notifier is not part of this build yet: its registration steps stay empty.
EntrySteps EntrySteps::Default() {
  EntrySteps steps;
  steps.Launch = [](App& app) -> std::shared_ptr<void> {
    UseTestBase();
    auto launched = std::make_shared<Launched>();
    launched->Host = std::make_shared<AppHost>(app.Options());
    launched->Probe = BenchProbe::FromEnvironment(*launched->Host);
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
