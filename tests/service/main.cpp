// mossquill-service: a local stand-in for the mail service, for tests and for running the program
// against something real on one machine.
//
//   mossquill-service [--port N] [--tls-cert FILE --tls-key FILE]
//
// Listens on 127.0.0.1, on port N or else on a free port, and prints "port " followed by the port in
// decimal as the first line of its standard output (for example "port 43123"), once it accepts
// connections. The service's base address is then http://127.0.0.1:<port>. With a certificate and its key
// (PEM files) it also serves its real-time endpoint over wss on a free port that the live tickets name (see
// LiveService.h). Exits with 1 when it cannot listen. Runs until it is terminated. See Control.h for the
// interface through which tests steer it.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>

#include "ServiceServer.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("mossquill-service");

  QCommandLineParser parser;
  parser.setApplicationDescription("Local stand-in for the Mossquill service.");
  parser.addHelpOption();
  const QCommandLineOption portOption("port", "Port to listen on (default: a free one).", "N", "0");
  parser.addOption(portOption);
  const QCommandLineOption certificateOption("tls-cert", "Certificate (PEM) of the wss endpoint.", "FILE");
  const QCommandLineOption keyOption("tls-key", "Private key (PEM) of that certificate.", "FILE");
  parser.addOption(certificateOption);
  parser.addOption(keyOption);
  parser.process(app);

  bool ok = false;
  const auto port = parser.value(portOption).toUInt(&ok);
  if (!ok || port > 65535) {
    std::fprintf(stderr, "mossquill-service: --port needs a number from 0 to 65535\n");
    return 1;
  }

  Mossquill::ServiceServer server;
  const auto bound = server.listen(QHostAddress::LocalHost, quint16(port));
  if (bound == 0) {
    std::fprintf(stderr, "mossquill-service: cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  if (parser.isSet(certificateOption) &&
      !server.Live().Listen(parser.value(certificateOption), parser.value(keyOption))) {
    std::fprintf(stderr, "mossquill-service: cannot serve wss with that certificate and key\n");
    return 1;
  }
  std::printf("port %u\n", unsigned(bound));
  std::fflush(stdout);
  return app.exec();
}
