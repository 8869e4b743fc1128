#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>

namespace Mossquill {

// The layer's look at the display's events before Qt handles them: key presses of the global hotkeys
// (which it takes), and keymap changes (which it passes on).
class X11Events : public QAbstractNativeEventFilter {
 public:
  // Installs the one filter; later calls do nothing.
  static void Install();

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
};

}  // namespace Mossquill
