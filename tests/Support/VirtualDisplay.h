#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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

}  // namespace Mossquill::Tests
