// The notifications suite runs the components against the local service over real sockets, without a
// display. Report events go to a file, never to a service.
#include <gtest/gtest.h>
#include <QApplication>

#include "Base/Config.h"
#include "Base/Reporter.h"
#include "Platform/Network/WebSocket.h"
#include "Platform/PlatformEnvironment.h"
#include "Support/ServiceEnvironment.h"
#include "Support/TestCertificate.h"
#include "Support/TestHome.h"

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("notificationstests", Mossquill::Tests::TestHome::Reports::ToFile);
  if (!home.Ready()) return 2;
  const auto environment = Mossquill::PlatformEnvironment::Read(&Mossquill::Tests::TestHome::Variable);
  environment.HandDown();
  Mossquill::Config::UseFolders(environment.Folders);
  Mossquill::Reporter::UseLineFile(home.ReportsFile());
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Mossquill::Tests::ServiceEnvironment());
  QApplication app(argc, argv);
  // The service's real-time endpoint serves wss with a certificate made for this run, which the program
  // trusts only through its loopback test seam.
  const auto certificate = Mossquill::Tests::TestCertificate::Make(home.Path() / "tls");
  if (!certificate) return 2;
  Mossquill::Tests::ServiceEnvironment::UseArguments(
      {"--tls-cert", QString::fromStdString(certificate->Certificate.string()), "--tls-key",
       QString::fromStdString(certificate->Key.string())});
  Mossquill::WebSocket::TrustOnLoopback(certificate->Pem());
  return RUN_ALL_TESTS();
}
