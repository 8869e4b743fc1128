/*
 * Starts other programs in two ways. Start checks that the path may be run, then hands it to
 * QProcess detached. StartAndWait spawns with posix_spawnp, with input from /dev/null and
 * descriptors from 3 up closed. It then waits on a detached thread that reaps the child and passes
 * the exit code back through a promise.
 */
#include "Platform/Runtime/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace Mossquill {

void Process::Start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // The system's own reason, which QProcess would not give.
  if (::access(program.c_str(), X_OK) != 0)
    throw std::system_error(errno, std::generic_category(), "can't run " + program.string());
  QStringList list;
  for (const auto& argument : arguments) list.push_back(QString::fromStdString(argument));
  QProcess process;
  process.setProgram(QString::fromStdString(program.string()));
  process.setArguments(list);
  if (!process.startDetached())
    throw std::runtime_error("couldn't start " + program.string() + ": " +
                             process.errorString().toStdString());
}

namespace {

// Starts the program; its id, or the system's error number.
int Spawn(const std::string& program, const std::vector<std::string>& arguments, pid_t& pid) {
  // argv[0] is the program as given. The const_cast only satisfies posix_spawn's signature; the
  // strings live in the caller until the spawn returns.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  // A failed init returns before destroy, since there is nothing to destroy.
  if (const int error = posix_spawn_file_actions_init(&actions)) return error;
  // The child gets none of this process's files beyond its standard output and error.
  int error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Closes every descriptor from 3 up in the child, while 1 and 2 are inherited and 0 is reopened
  // just above.
  if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!error) error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

int ExitCode(pid_t pid) {
  int status = 0;
  // The wait is retried when a signal interrupts it; any other failure gives -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a child killed by signal 9 reports 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

std::optional<int> Process::StartAndWait(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         std::chrono::milliseconds wait) {
  pid_t pid = 0;
  if (const int error = Spawn(program, arguments, pid))
    throw std::system_error(error, std::generic_category(), "can't run " + program);
  // The waiter outlives a caller that stops waiting, so the program never stays behind as a zombie.
  auto end = std::make_shared<std::promise<int>>();
  auto ended = end->get_future();
  // The thread holds the promise by shared pointer, so set_value still has a live promise after
  // this function has returned and dropped its future.
  std::thread([pid, end] { end->set_value(ExitCode(pid)); }).detach();
  // On a timeout nothing is returned, and the thread keeps waiting so the child is reaped when it
  // ends.
  if (ended.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return ended.get();
}

std::int64_t Process::CurrentId() {
  return static_cast<std::int64_t>(::getpid());
}

}  // namespace Mossquill
