#pragma once

#include <string>
#include <string_view>

namespace Mossquill {

// Opens an address outside the program, in the system's handler for its scheme, and reports how that went:
// the caller's step once the handler has it, the warning "link not opened" with the address's scheme and
// why it was opened when nothing took it. Any thread; the opener runs on a worker of the launcher's, and
// nothing of it reaches the caller, nor is waited for at the end of the program.
class OutsideLinks {
 public:
  // `why` names what asked for the address ("OpenOutside", "Download", "UpdateDownload"); an empty
  // `openedStep` records nothing for a launch that worked.
  static void Open(std::string uri, std::string_view why, std::string openedStep = {});
};

}  // namespace Mossquill
