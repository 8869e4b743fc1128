/*
 * Hands out startup tasks that are backed only by the test task set through UseForTests. GetAsync
 * copies the shared ForTests pointer under the lock and throws NoPackage when none is set. Every
 * task made from that pointer reads and changes the same ForTests, so a test sees each state
 * change. Each operation first calls Check, which throws FileNotFound while Fail is set.
 */
#include "Platform/Activation/StartupTask.h"

#include <mutex>

#include "Errors.h"
#include "Platform/Windowing/WindowsNumbers.h"

namespace Mossquill {

namespace {

std::mutex lock;
std::shared_ptr<StartupTask::ForTests> testTask;

[[noreturn]] void NoPackage() {
  throw Core::Error("The program has no package identity.", ErrorCode::NoPackage);
}

}  // namespace

QCoro::Task<std::shared_ptr<StartupTask>> StartupTask::GetAsync(std::string id) {
  std::shared_ptr<ForTests> task;
  {
    std::lock_guard guard(lock);
    task = testTask;
  }
  if (!task) NoPackage();
  if (task->Fail) throw Core::Error("The startup task '" + id + "' isn't declared.", ErrorCode::FileNotFound);
  co_return std::shared_ptr<StartupTask>(new StartupTask(std::move(id), std::move(task)));
}

void StartupTask::Check() const {
  if (task_->Fail)
    throw Core::Error("The startup task '" + id_ + "' isn't declared.", ErrorCode::FileNotFound);
}

StartupTaskState StartupTask::State() const {
  Check();
  return task_->State;
}

QCoro::Task<StartupTaskState> StartupTask::RequestEnableAsync() {
  Check();
  // Only Disabled moves to Enabled. DisabledByUser and the two policy states come back unchanged,
  // as the new state.
  if (task_->State == StartupTaskState::Disabled) task_->State = StartupTaskState::Enabled;
  co_return task_->State;
}

void StartupTask::Disable() {
  Check();
  if (task_->State == StartupTaskState::Enabled) task_->State = StartupTaskState::Disabled;
}

void StartupTask::UseForTests(std::shared_ptr<ForTests> task) {
  std::lock_guard guard(lock);
  testTask = std::move(task);
}

}  // namespace Mossquill
