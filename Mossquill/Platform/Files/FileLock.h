#pragma once

#include <filesystem>

namespace Mossquill {

// The advisory lock on FILE + ".lock" that the processes sharing FILE take around their reads and saves;
// released when it goes out of scope. Any thread. A lock that cannot be had is not held (errno says why),
// and the caller decides whether to go on without it.
class FileLock {
 public:
  FileLock(const std::filesystem::path& file, bool exclusive);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  std::filesystem::path Path() const;

 private:
  std::filesystem::path file_;
  int fd_ = -1;
};

}  // namespace Mossquill
