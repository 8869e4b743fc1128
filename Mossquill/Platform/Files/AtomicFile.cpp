#include "Platform/Files/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "Platform/Files/FileDescriptor.h"

namespace Mossquill {

namespace {

namespace fs = std::filesystem;

constexpr mode_t PrivateMode = 0600;

[[noreturn]] void Fail(std::string_view subject, std::string_view what, const fs::path& path, int error) {
  throw fs::filesystem_error(std::string(subject) + " " + std::string(what), path,
                             std::error_code(error, std::generic_category()));
}

// Removes the half-made new file, keeping the error that made it useless.
[[noreturn]] void Abandon(const fs::path& staged, std::string_view subject, std::string_view what,
                          const fs::path& path) {
  const int error = errno;
  ::unlink(staged.c_str());
  Fail(subject, what, path, error);
}

// A new file of our own under the staged name. Whatever lies there already (the leftover of a save that
// crashed, or a link or hard link planted there) is removed rather than written through: unlink takes a link
// itself away, never its target, and O_EXCL with O_NOFOLLOW refuses anything that reappears meanwhile.
int CreateStaged(const fs::path& staged) {
  constexpr int Attempts = 3;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT) return -1;
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, PrivateMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The rename is only durable once the folder's entry is on the disk.
void SyncFolder(const fs::path& file) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new content is in place by now, so this cannot fail the write: a folder that cannot be opened or
  // flushed (some file systems refuse) leaves the rename to the system's own timing.
  if (fd.Get() >= 0) (void)::fsync(fd.Get());
}

}  // namespace

void AtomicFile::Write(const fs::path& file, std::string_view bytes, const Options& options) {
  const std::string subject =
      options.Subject.empty() ? file.filename().string() : std::string(options.Subject);
  fs::path staged = file;
  staged += ".new";

  std::optional<FileDescriptor> lock;
  if (options.Lock) {
    fs::path lockPath = file;
    lockPath += ".lock";
    lock.emplace(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, PrivateMode));
    if (lock->Get() < 0) Fail(subject, "not locked", lockPath, errno);
    while (::flock(lock->Get(), LOCK_EX) != 0)
      if (errno != EINTR) Fail(subject, "not locked", lockPath, errno);
  }

  {
    FileDescriptor out(CreateStaged(staged));
    if (out.Get() < 0) Fail(subject, "not written", staged, errno);
    if (!WriteAll(out.Get(), bytes)) Abandon(staged, subject, "not written", staged);
    // Flushed before the rename, or a crash may leave an empty file in the old one's place.
    if (options.Sync && ::fsync(out.Get()) != 0) Abandon(staged, subject, "not written", staged);
    if (::close(out.Release()) != 0) Abandon(staged, subject, "not written", staged);
  }
  if (::rename(staged.c_str(), file.c_str()) != 0) Abandon(staged, subject, "not replaced", file);
  if (options.Sync) SyncFolder(file);
}

}  // namespace Mossquill
