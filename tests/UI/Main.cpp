// The windows suite draws real markup over the real platform layer, without a display.
#include <gtest/gtest.h>

#include <QApplication>

#include "Support/TestHome.h"

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("uitests");
  if (!home.Ready()) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
