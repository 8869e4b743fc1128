#include "Platform/Files/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace Mossquill {

namespace fs = std::filesystem;

fs::path PrivateFolder::UserTemp(const fs::path& system) {
  return system / ("mossquill-" + std::to_string(::geteuid()));
}

void PrivateFolder::Make(const fs::path& within, const fs::path& folder) {
  const fs::path relative = folder.lexically_normal().lexically_relative(within.lexically_normal());
  if (relative.empty() || relative == "." || *relative.begin() == "..") {
    throw fs::filesystem_error("folder not below " + within.string(), folder,
                               std::make_error_code(std::errc::invalid_argument));
  }
  fs::path current = within;
  for (const auto& part : relative) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
      throw fs::filesystem_error("folder not made", current, std::error_code(errno, std::generic_category()));
    }
    std::string why;
    if (!IsPrivate(current, ::geteuid(), &why)) {
      throw fs::filesystem_error("folder refused: " + why, current,
                                 std::make_error_code(std::errc::permission_denied));
    }
  }
}

bool PrivateFolder::IsPrivate(const fs::path& folder, uid_t owner, std::string* why) {
  return IsClosed(folder, owner, 077, " is open to other users", why);
}

bool PrivateFolder::IsClosedToWriting(const fs::path& folder, uid_t owner, std::string* why) {
  return IsClosed(folder, owner, 022, " is open to writing by other users", why);
}

bool PrivateFolder::IsClosed(const fs::path& folder, uid_t owner, mode_t open, const char* openWhy,
                             std::string* why) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (why) *why = folder.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    if (why) *why = folder.string() + " is not a folder";
    return false;
  }
  if (info.st_uid != owner) {
    if (why) *why = folder.string() + " belongs to another user";
    return false;
  }
  if ((info.st_mode & open) != 0) {
    if (why) *why = folder.string() + openWhy;
    return false;
  }
  return true;
}

}  // namespace Mossquill
