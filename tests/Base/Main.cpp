/*
 * Test entry point: sets up a private test home, passes its environment and folders to Config,
 * then runs all tests under a QApplication.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "Base/Config.h"
#include "Platform/PlatformEnvironment.h"
#include "Support/TestHome.h"

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("hosttests");
  // Stops with exit code 2 before any test runs when the test home could not be prepared.
  if (!home.Ready()) return 2;
  const auto environment = Mossquill::PlatformEnvironment::Read(&Mossquill::Tests::TestHome::Variable);
  environment.HandDown();
  Mossquill::Config::UseFolders(environment.Folders);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
