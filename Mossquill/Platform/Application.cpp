#include "Platform/Application.h"

#include "Platform/Faults.h"

namespace Mossquill {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    Faults::UnhandledUiError(std::current_exception());
    return false;
  }
}

}  // namespace Mossquill
