// The application suite runs the composition root with its real components over the platform layer's
// seams, off screen, against the local service, and starts the built program itself as a process.
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "Base/Config.h"
#include "Base/Reporter.h"
#include "Platform/Network/WebSocket.h"
#include "Platform/PlatformEnvironment.h"
#include "Platform/Runtime/Application.h"
#include "Support.h"
#include "Support/TestCertificate.h"
#include "Support/TestHome.h"

namespace Mossquill::Tests {
extern const char EndWithAnOpenerArgument[];
int EndWithAnOpener(const std::filesystem::path& release);
}  // namespace Mossquill::Tests

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("apptests", Mossquill::Tests::TestHome::Reports::ToFile);
  if (!home.Ready()) return 2;
  const auto environment = Mossquill::PlatformEnvironment::Read(&Mossquill::Tests::TestHome::Variable);
  environment.HandDown();
  Mossquill::Config::UseFolders(environment.Folders);
  Mossquill::Reporter::UseLineFile(home.ReportsFile());
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Mossquill::Tests::ServiceEnvironment());
  Mossquill::Application app(argc, argv);
  // The program-end tests run the suite again as a program that quits with an opener still at work.
  if (argc == 3 && std::string_view(argv[1]) == Mossquill::Tests::EndWithAnOpenerArgument)
    return Mossquill::Tests::EndWithAnOpener(argv[2]);
  // The live endpoint serves wss with a certificate made for this run, trusted through the loopback seam.
  const auto certificate = Mossquill::Tests::TestCertificate::Make(home.Path() / "tls");
  if (!certificate) return 2;
  Mossquill::Tests::ServiceEnvironment::UseArguments(
      {"--tls-cert", QString::fromStdString(certificate->Certificate.string()), "--tls-key",
       QString::fromStdString(certificate->Key.string())});
  Mossquill::WebSocket::TrustOnLoopback(certificate->Pem());
  Mossquill::Tests::ServiceCertificate() = certificate->Certificate;
  return RUN_ALL_TESTS();
}
