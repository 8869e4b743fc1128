#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <qcorotask.h>

namespace Mossquill {

// Opens an address in the system's default handler for its scheme (browser, mail program, file viewer):
// "xdg-open" started on its own with the address as its one argument, never through a shell. The system's
// "ms-settings:" pages go to SystemSettings instead. The background launches wait for the opener on workers
// of their own: an opener may hold one for seconds, and the shared pool's workers read cookies and icons.
class Launcher {
 public:
  using Handler = std::function<bool(const std::string& uri)>;

  // Blocks until the opener has answered (at most some seconds); any thread. False when the text is not an
  // absolute address, the opener could not be started or it ended with a failure (nothing handles the
  // address); errors of a test handler reach the caller.
  static bool LaunchUri(const std::string& uri);
  // LaunchUri on a worker thread, resumed on the UI thread.
  static QCoro::Task<bool> LaunchUriAsync(std::string uri);
  // LaunchUri on a worker thread, then `done` there with its answer, or with its error; an error of `done`
  // is recorded as an unobserved task error. The end of the program does not wait for it: `done` may come
  // after its caller is gone, and must read nothing of it there.
  static void LaunchInBackground(std::string uri,
                                 std::function<void(bool opened, std::exception_ptr error)> done);

  // The program and the arguments that would be run for the address; nothing runs.
  static std::vector<std::string> CommandFor(const std::string& uri);

  // Test seams: another program in place of "xdg-open" (empty: xdg-open again), and a handler that
  // replaces starting any program (null: start programs again). The handler's answer and errors are the
  // launch's.
  static void UseProgram(std::string program);
  static void UseHandlerForTests(Handler handler);
};

}  // namespace Mossquill
