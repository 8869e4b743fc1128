// The self-check suite draws the program's real views off screen, over models staged for each picture.
#include <gtest/gtest.h>

#include "Base/Reporter.h"
#include "Platform/Application.h"
#include "Support/TestHome.h"

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("checktests", Mossquill::Tests::TestHome::Reports::ToFile);
  if (!home.Ready()) return 2;
  Mossquill::Reporter::UseLineFile(home.ReportsFile());
  ::testing::InitGoogleTest(&argc, argv);
  Mossquill::Application app(argc, argv);
  return RUN_ALL_TESTS();
}
