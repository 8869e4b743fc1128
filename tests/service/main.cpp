// mossquill-service: a local stand-in for the mail service, for tests and for running the program
// against something real on one machine.
//
//   mossquill-service [--port N]
//
// Listens on 127.0.0.1, on port N or else on a free port, and prints "port " followed by the port in
// decimal as the first line of its standard output (for example "port 43123"), once it accepts
// connections. The service's base address is then http://127.0.0.1:<port>. Exits with 1 when it cannot
// listen. Runs until it is terminated. See Control.h for the interface through which tests steer it.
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
  std::printf("port %u\n", unsigned(bound));
  std::fflush(stdout);
  return app.exec();
}
