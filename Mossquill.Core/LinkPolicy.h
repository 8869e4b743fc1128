#pragma once

#include <optional>
#include <string_view>

#include "Uri.h"

namespace Mossquill::Core {

// What to do with a navigation the page starts.
enum class LinkDecision { Stay = 0, OpenOutside = 1, Download = 2, SignInWithGoogle = 3, Ignore = 4 };

std::string_view ToString(LinkDecision decision);  // the member's name, as in "OpenOutside"

// Which addresses belong to the web application and where each navigation goes. The service's own hosts are
// build-time constants, so a replaced base address (a local service in self-check mode) never widens them.
class LinkPolicy {
 public:
  // Whether the address is the web application: one of the service's own hosts over https, or the base
  // address's host, scheme and port.
  static bool IsApp(const Uri& uri, const Uri& base);
  static bool IsApp(std::string_view address, const Uri& base);  // false when not an absolute URI

  static LinkDecision Decide(const std::optional<Uri>& uri, const Uri& base, bool mainFrame, bool newWindow,
                             bool userInitiated);
  // The address as text; one that is not an absolute URI is ignored.
  static LinkDecision Decide(std::string_view address, const Uri& base, bool mainFrame, bool newWindow,
                             bool userInitiated);

  // Whether the address's path names a file (an attachment, a download, a mail or document export).
  static bool IsFile(const Uri& uri);
};

}  // namespace Mossquill::Core
