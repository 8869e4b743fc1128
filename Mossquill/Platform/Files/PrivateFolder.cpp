#include "Platform/Files/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "Platform/Activation/InstanceChannel.h"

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
    if (!InstanceChannel::IsPrivateFolder(current, ::geteuid(), &why)) {
      throw fs::filesystem_error("folder refused: " + why, current,
                                 std::make_error_code(std::errc::permission_denied));
    }
  }
}

}  // namespace Mossquill
