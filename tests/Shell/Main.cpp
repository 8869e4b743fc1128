#include <gtest/gtest.h>

#include "Platform/Application.h"
#include "Support/TestHome.h"

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("shelltests", Mossquill::Tests::TestHome::Reports::ToFile);
  if (!home.Ready()) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  Mossquill::Application app(argc, argv);
  return RUN_ALL_TESTS();
}
