#pragma once

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace Mossquill::Tests {

// A self-signed certificate for 127.0.0.1 and localhost with its key, made with openssl when a suite starts,
// so that no key is ever kept in the source. Serves the local wss endpoints that the program trusts only
// through its loopback test seam.
struct TestCertificate {
  std::filesystem::path Certificate;  // PEM
  std::filesystem::path Key;          // PEM, unencrypted

  // Nothing when openssl is missing or fails.
  static std::optional<TestCertificate> Make(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    TestCertificate made{folder / "live-cert.pem", folder / "live-key.pem"};
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                              QString::fromStdString(made.Key.string()), "-out",
                              QString::fromStdString(made.Certificate.string())});
    if (!openssl.waitForFinished(60'000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
      return std::nullopt;
    }
    return made;
  }

  std::string Pem() const {
    std::ifstream in(Certificate, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

}  // namespace Mossquill::Tests
