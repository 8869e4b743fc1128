#include "App/App.h"

#include <QGuiApplication>

#include "App/Program.h"
#include "Base/Log.h"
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
  const auto& launch = Program::Steps().Launch;
  if (!launch) {
    Log::Info("no composition root in this build: running idle");
    return;
  }
  try {
    host_ = launch(*this);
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
