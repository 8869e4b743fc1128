#include "Platform/Application.h"

#include <QApplication>

#include "Platform/Faults.h"
#include "Platform/SceneGraphChoice.h"

namespace Mossquill {

class Application::Object : public QApplication {
 public:
  Object(int& argc, char** argv) : QApplication(argc, argv) { SceneGraphChoice::Apply(); }

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      Faults::UnhandledUiError(std::current_exception());
      return false;
    }
  }
};

Application::Application(int& argc, char** argv) : object_(std::make_unique<Object>(argc, argv)) {}

Application::~Application() = default;

}  // namespace Mossquill
