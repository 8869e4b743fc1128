#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace Mossquill {

// Folders that only this user may enter, for files that others must neither read nor swap, made inside a
// folder that anyone may write to (the system's temporary folder). Any thread.
class PrivateFolder {
 public:
  // The user's own temporary folder inside the system's one (`system`): "mossquill-<uid>". Only its path;
  // Make makes it.
  static std::filesystem::path UserTemp(const std::filesystem::path& system);

  // Makes every missing folder of `folder` below `within` with mode 0700, and checks each one without
  // following links: a folder (not a link to one) of this user's, closed to everyone else. Someone else may
  // have made a name first in a shared folder, so a folder that fails the check is refused, never used or
  // repaired. `within` must exist; it is not checked, being open to all by design. Raises
  // std::filesystem::filesystem_error naming the folder that could not be made or was refused.
  static void Make(const std::filesystem::path& within, const std::filesystem::path& folder);

  // Whether the folder is a real folder (not a link to one) of that user, closed to everyone else; why not
  // when it is not.
  static bool IsPrivate(const std::filesystem::path& folder, uid_t owner, std::string* why = nullptr);
  // The same, except that others may read and enter it: only writing is closed to them.
  static bool IsClosedToWriting(const std::filesystem::path& folder, uid_t owner, std::string* why = nullptr);

 private:
  // A real folder of the owner's with none of the `open` mode bits; else why not, the last with openWhy.
  static bool IsClosed(const std::filesystem::path& folder, uid_t owner, mode_t open, const char* openWhy,
                       std::string* why);
};

}  // namespace Mossquill
