// The suite runs on an X display of its own, so key grabs, the keyboard's layout and injected keys are the
// display's.
#include "Base/Config.h"
#include "Base/Reporter.h"
#include "Platform/PlatformEnvironment.h"
#include "Platform/Runtime/Application.h"
#include "Support/TestHome.h"
#include "Support/VirtualDisplay.h"

int main(int argc, char** argv) {
  // Everything the suite needs is set up inside this callback, which is handed the path where
  // reports go.
  return Mossquill::Tests::RunOnVirtualDisplay(argc, argv, "shellx11tests",
                                               [&](const std::filesystem::path& reports) {
                                                 // Reports are sent to a line file under that path
                                                 // before the environment, the application or any
                                                 // test can report.
                                                 Mossquill::Reporter::UseLineFile(reports);
                                                 // The environment is read with TestHome::Variable as
                                                 // its lookup, and its folders are given to Config
                                                 // before the application is built.
                                                 const auto environment =
                                                     Mossquill::PlatformEnvironment::Read(
                                                         &Mossquill::Tests::TestHome::Variable);
                                                 environment.HandDown();
                                                 Mossquill::Config::UseFolders(environment.Folders);
                                                 // The Qt application exists before RUN_ALL_TESTS,
                                                 // because the tests use its platform, event
                                                 // dispatcher and popups.
                                                 Mossquill::Application app(argc, argv);
                                                 // The gtest result becomes the callback's result.
                                                 return RUN_ALL_TESTS();
                                               });
}
