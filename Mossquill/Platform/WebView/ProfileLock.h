#pragma once

#include <memory>
#include <string>

namespace Mossquill {

// An exclusive hold on a user-data folder ("Mossquill.lock" in it, flock), so that no second browser profile,
// in this process or another, writes the same folder. Released when destroyed or when the process ends.
class ProfileLock {
 public:
  // Raises WebViewError: SharingViolation when another holder has the folder, AccessDenied when the lock
  // file cannot be opened.
  static std::unique_ptr<ProfileLock> Acquire(const std::string& folder);
  ~ProfileLock();
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;

 private:
  explicit ProfileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace Mossquill
