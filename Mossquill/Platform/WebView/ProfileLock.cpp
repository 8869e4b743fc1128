#include "Platform/WebView/ProfileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/WebView/WebViewError.h"

namespace Mossquill {

std::unique_ptr<ProfileLock> ProfileLock::Acquire(const std::string& folder) {
  const std::string path = folder + "/Mossquill.lock";
  // Close-on-exec: the engine's helper processes must not inherit (and so keep) the hold.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    throw WebViewError("the web view's folder cannot be locked: " + path + ": " + std::strerror(errno),
                       ResultCode::AccessDenied);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      throw WebViewError("the web view's folder is in use by another web view: " + folder,
                         ResultCode::SharingViolation);
    throw WebViewError("the web view's folder cannot be locked: " + path + ": " + std::strerror(error),
                       ResultCode::AccessDenied);
  }
  return std::unique_ptr<ProfileLock>(new ProfileLock(fd));
}

ProfileLock::~ProfileLock() {
  ::close(fd_);
}

}  // namespace Mossquill
