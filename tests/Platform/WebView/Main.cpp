// The web view suite runs real QtWebEngine without a display: the offscreen platform renders the engine's
// view in software (Chromium's GPU is off there), so no Xvfb is needed.
#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>

#include "Platform/PlatformEnvironment.h"
#include "Support/TestHome.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  Mossquill::PlatformEnvironment::Read(&Mossquill::Tests::TestHome::Variable).HandDown();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
