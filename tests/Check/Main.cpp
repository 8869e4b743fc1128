// The self-check suite drives the composition root with its real components, off screen, against the local
// service.
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>

#include "Base/Config.h"
#include "Base/Reporter.h"
#include "Platform/Network/WebSocket.h"
#include "Platform/PlatformEnvironment.h"
#include "Platform/Runtime/Application.h"
#include "Platform/WebView/WebViewHarness.h"
#include "Support/ServiceEnvironment.h"
#include "Support/TestCertificate.h"
#include "Support/TestHome.h"

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("checktests", Mossquill::Tests::TestHome::Reports::ToFile);
  if (!home.Ready()) return 2;
  const auto environment = Mossquill::PlatformEnvironment::Read(&Mossquill::Tests::TestHome::Variable);
  environment.HandDown();
  Mossquill::Config::UseFolders(environment.Folders);
  Mossquill::Reporter::UseLineFile(home.ReportsFile());
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Mossquill::Tests::ServiceEnvironment());
  Mossquill::Application app(argc, argv);
  // The live endpoint serves wss with a certificate made for this run, trusted through the loopback seam.
  const auto certificate = Mossquill::Tests::TestCertificate::Make(home.Path() / "tls");
  if (!certificate) return 2;
  Mossquill::Tests::ServiceEnvironment::UseArguments(
      {"--tls-cert", QString::fromStdString(certificate->Certificate.string()), "--tls-key",
       QString::fromStdString(certificate->Key.string())});
  Mossquill::WebSocket::TrustOnLoopback(certificate->Pem());
  return RUN_ALL_TESTS();
}
