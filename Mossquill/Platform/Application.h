#pragma once

#include <QApplication>

namespace Mossquill {

// The Qt application object. No error escapes an event handler: it is recorded as an unexpected error of
// the UI, the report queue is saved, and the program goes on.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace Mossquill
