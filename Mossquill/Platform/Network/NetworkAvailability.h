#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Mossquill {

// Whether the system reports a network, and a notice when that changes. The answer comes from Qt's network
// information backend when one loads and knows the reachability, else from the interfaces: any interface
// other than the loopback that is up and running counts as a network. The backend is loaded at the first
// poll of the interfaces, 5 s after the first question, so that loading it is not part of the program's
// start. Any thread.
class NetworkAvailability {
 public:
  using Listener = std::function<void(bool available)>;

  static bool IsAvailable();

  // The listener is called on every change of the answer, on the UI thread or on the thread that raised the
  // change; it must not subscribe or unsubscribe itself. Unsubscribe waits for a call under way to end, so
  // nothing runs the listener afterwards.
  static std::uint64_t Subscribe(Listener listener);
  static void Unsubscribe(std::uint64_t id);

  // Where the answer comes from: the backend's name, "interfaces", or "test" while simulated.
  static std::string Source();

  // Test seam: fixes the answer (absent: the system's again) and raises the change when the answer changes.
  static void Simulate(std::optional<bool> available);
};

}  // namespace Mossquill
