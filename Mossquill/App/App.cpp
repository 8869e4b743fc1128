#include "App/App.h"

#include <QGuiApplication>

#include "App/Program.h"
#include "Platform/Runtime/CrashGuard.h"
#include "Platform/Runtime/Faults.h"

namespace Mossquill {

App::App(int& argc, char** argv, LaunchOptions options)
    : Application(argc, argv), options_(std::move(options)) {
  QCoreApplication::setApplicationName(QStringLiteral("Mossquill"));
  // The program lives in the notification area: closing its last window does not end it.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  CrashGuard::Install();
}

App::~App() {
  host_.reset();
}

void App::OnLaunched() {
  try {
    host_ = Program::Steps().Launch(*this);
  } catch (...) {
    Fault fault;
    fault.Name = "launch failed";
    fault.Error = std::current_exception();
    Faults::Record(fault);
    Faults::SaveReports();
    Program::SetExitCode(1);
    QCoreApplication::exit(1);
  }
}

}  // namespace Mossquill
