#pragma once

#include <filesystem>
#include <string_view>

namespace Mossquill {

// Replaces a file whole: the content goes to "<name>.new" beside it, which is then renamed over the old file,
// so readers and a crash see the old content or the new, never part of either. The new file is always created
// afresh: a file or link already under that name is removed, never written through. Every store writes
// through it.
// Any thread. Writers of one file in this process must take turns (each store has its own mutex); the lock
// option keeps other processes out as well.
// A failure raises std::filesystem::filesystem_error naming what was being done ("settings not written"), the
// path it concerned and the system's error; the old file is then as it was and no "<name>.new" is left.
class AtomicFile {
 public:
  struct Options {
    // What the file holds, for error texts ("settings" gives "settings not replaced"); empty: the file's
    // name.
    std::string_view Subject;
    // Hold an exclusive advisory lock on "<name>.lock" from before the new content is written until it is in
    // place, for a file that several processes save.
    bool Lock = false;
    // Flush the content, and then the folder's record of the rename, to the disk: without it a power loss
    // may leave an empty file in place. Only a store whose loss costs nothing may do without.
    bool Sync = true;
  };

  // Created files (the new one and the lock) are private to the user (0600), as every store's always were.
  static void Write(const std::filesystem::path& file, std::string_view bytes, const Options& options);
  static void Write(const std::filesystem::path& file, std::string_view bytes) { Write(file, bytes, {}); }
};

}  // namespace Mossquill
