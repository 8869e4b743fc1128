#pragma once

#include <QObject>
#include <functional>
#include <initializer_list>
#include <vector>

namespace Mossquill {

// Signals sent to the process from outside (SIGTERM at log-out, SIGUSR1 ...) as a call on the UI thread.
// The handler does only what is safe inside one: it writes the signal's number to the process's wake pipe,
// keeping errno. A socket notifier on the UI thread reads the pipe and runs the callback of every notifier
// watching one of the signals that came, once for all of them that came since it last looked. A handler,
// once installed, stays for the life of the process: a signal that comes while nobody watches it is
// dropped rather than ending the program.
//
// UI thread: make and destroy notifiers there, once the application object exists. Without one, or when
// the pipe cannot be made, nothing is installed, the signals keep their old handling and Active() is false.
// An error escaping the callback is recorded as an unhandled UI error.
class SignalNotifier : public QObject {
 public:
  SignalNotifier(std::initializer_list<int> signalNumbers, std::function<void()> callback,
                 QObject* parent = nullptr);
  ~SignalNotifier() override;
  SignalNotifier(const SignalNotifier&) = delete;
  SignalNotifier& operator=(const SignalNotifier&) = delete;

  bool Active() const { return active_; }

 private:
  // Reads the pipe and runs the callbacks of the notifiers that watch what came.
  static void Deliver();

  std::vector<int> signals_;
  std::function<void()> callback_;
  bool active_ = false;
};

}  // namespace Mossquill
