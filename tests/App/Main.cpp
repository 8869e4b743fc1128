// The application suite runs the composition root with its real components over the platform layer's
// seams, off screen, against the local service, and starts the built program itself as a process.
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>

#include "Base/Reporter.h"
#include "Platform/Application.h"
#include "Support.h"
#include "Support/TestHome.h"

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("apptests", Mossquill::Tests::TestHome::Reports::ToFile);
  if (!home.Ready()) return 2;
  Mossquill::Reporter::UseLineFile(home.ReportsFile());
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Mossquill::Testing::ServiceEnvironment());
  Mossquill::Application app(argc, argv);
  return RUN_ALL_TESTS();
}
