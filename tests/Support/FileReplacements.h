#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace Mossquill::Tests {

// How many times a file was put in place by a rename (the way an atomic write replaces it) since this was
// made, seen through inotify on its folder (made when missing).
class FileReplacements {
 public:
  explicit FileReplacements(const std::filesystem::path& file) : name_(file.filename().string()) {
    std::error_code ignored;  // a folder that cannot be made leaves nothing to watch
    std::filesystem::create_directories(file.parent_path(), ignored);
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileReplacements() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileReplacements(const FileReplacements&) = delete;
  FileReplacements& operator=(const FileReplacements&) = delete;

  bool Watching() const { return fd_ >= 0; }

  // The events are queued as the rename happens, so what has been done by now is all there.
  int Count() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const auto length = ::read(fd_, buffer, sizeof buffer);
      if (length <= 0) break;
      for (ssize_t at = 0; at < length;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        if (event.len && name_ == buffer + at + sizeof event) ++count_;
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    return count_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  int count_ = 0;
};

}  // namespace Mossquill::Tests
