#include <gtest/gtest.h>

#include <string_view>

#include "Platform/PlatformEnvironment.h"
#include "Platform/Runtime/Application.h"
#include "Platform/Support.h"
#include "Support/TestHome.h"

// The application object is the program's own kind, so its error hook is under test too.
int main(int argc, char** argv) {
  // The dispatcher queue tests run the suite again as a program that ends with work still queued.
  if (argc == 2 && std::string_view(argv[1]) == Mossquill::Tests::EndWithQueuedWorkArgument)
    return Mossquill::Tests::EndWithQueuedWork(argc, argv);
  const Mossquill::Tests::TestHome home("platformtests");
  if (!home.Ready()) return 2;
  Mossquill::PlatformEnvironment::Read(&Mossquill::Tests::TestHome::Variable).HandDown();
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Mossquill::Application app(argc, argv);
  return RUN_ALL_TESTS();
}
