// The web shell suite runs the real controller and panel over real QtWebEngine without a display, against
// the local service.
#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <cstdlib>

#include "Base/Config.h"
#include "Base/Reporter.h"
#include "Platform/PlatformEnvironment.h"
#include "Support.h"
#include "Support/TestHome.h"

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("webshelltests", Mossquill::Tests::TestHome::Reports::ToFile);
  if (!home.Ready()) return 2;
  const auto environment = Mossquill::PlatformEnvironment::Read(&Mossquill::Tests::TestHome::Variable);
  environment.HandDown();
  Mossquill::Config::UseFolders(environment.Folders);
  Mossquill::Reporter::UseLineFile(home.ReportsFile());
  if (geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Mossquill::Tests::ServiceEnvironment());
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
