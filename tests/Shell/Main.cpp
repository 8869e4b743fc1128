#include <gtest/gtest.h>

#include "Base/Config.h"
#include "Base/Reporter.h"
#include "Platform/PlatformEnvironment.h"
#include "Platform/Runtime/Application.h"
#include "Support/TestHome.h"

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("shelltests", Mossquill::Tests::TestHome::Reports::ToFile);
  if (!home.Ready()) return 2;
  const auto environment = Mossquill::PlatformEnvironment::Read(&Mossquill::Tests::TestHome::Variable);
  environment.HandDown();
  Mossquill::Config::UseFolders(environment.Folders);
  Mossquill::Reporter::UseLineFile(home.ReportsFile());
  ::testing::InitGoogleTest(&argc, argv);
  Mossquill::Application app(argc, argv);
  return RUN_ALL_TESTS();
}
