#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcorotask.h>

namespace Mossquill {

// The states of a packaged copy's startup task, with the numbers Windows gives them.
enum class StartupTaskState : int {
  Disabled = 0,
  DisabledByUser = 1,
  Enabled = 2,
  DisabledByPolicy = 3,
  EnabledByPolicy = 4,
};

// A packaged copy's declared startup task. A copy on this system never has a package, so getting a task
// raises an error (NoPackage) unless a test put a task in place. UI thread.
class StartupTask {
 public:
  // What a test's task does: its state, and whether its operations fail.
  struct ForTests {
    StartupTaskState State = StartupTaskState::Disabled;
    bool Fail = false;
  };

  static QCoro::Task<std::shared_ptr<StartupTask>> GetAsync(std::string id);

  const std::string& TaskId() const { return id_; }
  StartupTaskState State() const;
  // Asks to enable the task; a task the user or a policy turned off stays as it is. The new state.
  QCoro::Task<StartupTaskState> RequestEnableAsync();
  void Disable();

  // Test seam: the task every GetAsync gives (null: none, as on this system).
  static void UseForTests(std::shared_ptr<ForTests> task);

 private:
  StartupTask(std::string id, std::shared_ptr<ForTests> task) : id_(std::move(id)), task_(std::move(task)) {}
  void Check() const;

  std::string id_;
  std::shared_ptr<ForTests> task_;
};

}  // namespace Mossquill
