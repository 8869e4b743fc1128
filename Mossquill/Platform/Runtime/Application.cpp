#include "Platform/Runtime/Application.h"

#include <QApplication>
#include <QFontDatabase>
#include <atomic>
#include <mutex>
#include <thread>

#include "Platform/Runtime/Faults.h"
#include "Platform/Runtime/SceneGraphChoice.h"

namespace Mossquill {

class Application::Object : public QApplication {
 public:
  Object(int& argc, char** argv) : QApplication(argc, argv) {
    SceneGraphChoice::Apply();
    // The first text drawn waits for the font database, which scans the system's fonts. It is thread-safe,
    // so it is filled beside the UI thread while that goes on with the start.
    fonts_ = std::thread([] { QFontDatabase::families(); });
    current = this;
  }

  ~Object() override {
    current = nullptr;
    AwaitFonts();
  }

  void AwaitFonts() {
    std::lock_guard guard(lock_);
    if (fonts_.joinable()) fonts_.join();
  }

  static inline std::atomic<Object*> current{nullptr};

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      Faults::UnhandledUiError(std::current_exception());
      return false;
    }
  }

 private:
  std::mutex lock_;
  std::thread fonts_;
};

void Application::AwaitFonts() {
  if (Object* object = Object::current.load()) object->AwaitFonts();
}

Application::Application(int& argc, char** argv) : object_(std::make_unique<Object>(argc, argv)) {}

Application::~Application() = default;

}  // namespace Mossquill
