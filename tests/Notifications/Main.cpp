// The notifications suite runs the components against the local service over real sockets, without a
// display. Report events go to a file, never to a service.
#include <gtest/gtest.h>
#include <QApplication>

#include "Base/Reporter.h"
#include "Support/ServiceEnvironment.h"
#include "Support/TestHome.h"

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("notificationstests", Mossquill::Tests::TestHome::Reports::ToFile);
  if (!home.Ready()) return 2;
  Mossquill::Reporter::UseLineFile(home.ReportsFile());
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Mossquill::Testing::ServiceEnvironment());
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
