#include "Host/Program.h"

namespace Mossquill {

// The notifier and the composition root are not part of this build yet; the entry skips their steps and
// the program runs idle.
EntrySteps EntrySteps::Default() {
  return EntrySteps{};
}

}  // namespace Mossquill
