// The suite runs on an X display of its own, so the screen saver's idle time and injected keys are the
// display's.
#include "Platform/PlatformEnvironment.h"
#include "Platform/Runtime/Application.h"
#include "Support/TestHome.h"
#include "Support/VirtualDisplay.h"

int main(int argc, char** argv) {
  return Mossquill::Tests::RunOnVirtualDisplay(argc, argv, "platformx11tests", [&](const std::filesystem::path&) {
    Mossquill::PlatformEnvironment::Read(&Mossquill::Tests::TestHome::Variable).HandDown();
    Mossquill::Application app(argc, argv);
    return RUN_ALL_TESTS();
  });
}
