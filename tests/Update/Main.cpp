// The start-up concerns over the real registry layer, with the reports going to a file of the suite's own.
#include <gtest/gtest.h>

#include <QApplication>

#include "Base/Reporter.h"
#include "Support/TestHome.h"

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("updatetests", Mossquill::Tests::TestHome::Reports::ToFile);
  if (!home.Ready()) return 2;
  Mossquill::Reporter::UseLineFile(home.ReportsFile());
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
