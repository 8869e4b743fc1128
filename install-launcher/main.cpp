// The launcher "Mossquill.exe" in the install root of an installed copy. It starts the newest complete build
// ("app-N" holding ".complete" and the program) with the arguments it was given; with "--after" and a
// process id it first waits for that process to end, so an updated copy restarts only once the old one quit.
// It reads nothing else and never goes through a shell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "AppFolders.h"

namespace {

namespace fs = std::filesystem;
using Mossquill::Core::AppFolders::BuildOf;

// The old copy saves its state on the way out; a copy that never ends does not keep the new one away.
constexpr std::chrono::seconds MostWait{120};

std::optional<pid_t> ProcessId(std::string_view text) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc{} || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool Running(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

void WaitFor(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + MostWait;
  // A process descriptor becomes readable when the process ends; without one, ask now and then.
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  while (Running(pid) && std::chrono::steady_clock::now() < deadline) {
    if (descriptor >= 0) {
      pollfd ended{descriptor, POLLIN, 0};
      ::poll(&ended, 1, 1000);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (descriptor >= 0) ::close(descriptor);
}

fs::path OwnFolder(const char* argv0) {
  std::error_code error;
  const auto self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::absolute(argv0).parent_path() : self.parent_path();
}

// The complete build with the highest number: its program, or nothing.
std::optional<fs::path> NewestBuild(const fs::path& root) {
  std::optional<std::int32_t> newest;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const auto build = BuildOf(entry.path().filename().string());
    if (!build || (newest && *build <= *newest)) continue;
    std::error_code ignored;
    if (fs::is_regular_file(entry.path() / Mossquill::Core::AppFolders::CompleteFile, ignored) &&
        fs::is_regular_file(entry.path() / Mossquill::Core::AppFolders::Launcher, ignored))
      newest = build;
  }
  if (!newest) return std::nullopt;
  return root / Mossquill::Core::AppFolders::Name(*newest) / Mossquill::Core::AppFolders::Launcher;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> passed;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--after" && i + 1 < argc) {
      if (const auto pid = ProcessId(argv[i + 1])) WaitFor(*pid);
      ++i;
      continue;
    }
    passed.emplace_back(argv[i]);
  }

  const auto program = NewestBuild(OwnFolder(argv[0]));
  if (!program) {
    std::fprintf(stderr, "Mossquill: no complete build beside the launcher\n");
    return 1;
  }
  std::vector<char*> arguments;
  std::string first = program->string();
  arguments.push_back(first.data());
  for (auto& argument : passed) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  std::error_code ignored;
  fs::current_path(program->parent_path(), ignored);
  ::execv(first.c_str(), arguments.data());
  std::fprintf(stderr, "Mossquill: %s couldn't be started: %s\n", first.c_str(), std::strerror(errno));
  return 1;
}
