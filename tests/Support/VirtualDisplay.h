#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

extern char** environ;

namespace Mossquill::Tests {

// An X server of the suite's own: Xvfb picks a free display number, and writes it to the given pipe once it
// accepts clients.
struct VirtualDisplay {
  pid_t Pid = -1;
  std::string Name;

  bool Start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    auto fd = std::to_string(fds[1]);
    const char* args[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                          "1280x800x24", "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    int spawned = posix_spawnp(&Pid, "Xvfb", &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      std::cerr << "Xvfb did not start: " << std::strerror(spawned) << "\n";
      return false;
    }
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    while (number.empty() || number.back() != '\n') {
      if (::poll(&ready, 1, 30000) <= 0) break;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty() || number.back() != '\n') {
      std::cerr << "Xvfb did not tell its display\n";
      return false;
    }
    number.pop_back();
    Name = ":" + number;
    return true;
  }

  ~VirtualDisplay() {
    if (Pid > 0) {
      ::kill(Pid, SIGTERM);
      int status = 0;
      ::waitpid(Pid, &status, 0);
    }
  }
};

inline bool Listing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}

// A suite that runs on an X display of its own, so key grabs, the keyboard's layout and injected keys are the
// display's: the tests run there, at home in a fresh folder. Listing the tests needs none.
// run makes the application and runs the tests, handed the report line file.
inline int RunOnVirtualDisplay(int argc, char** argv, const std::string& suite,
                               const std::function<int(const std::filesystem::path& reports)>& run) {
  ::testing::InitGoogleTest(&argc, argv);
  if (Listing(argc, argv)) return RUN_ALL_TESTS();

  VirtualDisplay display;
  if (!display.Start()) return 2;
  ::setenv("DISPLAY", display.Name.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // No session bus: nothing is started on demand for the display.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mossquill-bus", 1);

  std::string home = (std::filesystem::temp_directory_path() / ("mossquill-" + suite + "-XXXXXX")).string();
  if (!::mkdtemp(home.data())) return 2;
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const auto folder = std::filesystem::path(home) / name;
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    ::setenv(name, folder.c_str(), 1);
  }
  ::setenv("MOSSQUILL_REPORTS", (std::filesystem::path(home) / "reports.jsonl").c_str(), 1);
  const int result = run(std::filesystem::path(home) / "reports.jsonl");
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return result;
}

}  // namespace Mossquill::Tests
