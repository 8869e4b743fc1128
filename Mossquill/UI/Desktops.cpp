/*
 * Creates the shell's virtual-desktop manager once per process and uses it to move a window onto
 * the desktop of the current foreground window. The shared state records whether creation was
 * attempted and what it gave, so Manager tries only once until ResetForTests clears both.
 * Exceptions from creating the manager and from moving a window are caught and reported as
 * warnings.
 */
#include "UI/Desktops.h"

#include <cstdio>
#include <exception>
#include <string>

#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Platform/Windowing/Win32.h"
#include "Platform/Windowing/WindowsNumbers.h"

namespace Mossquill {

namespace {

struct ManagerState {
  bool Tried = false;
  std::shared_ptr<VirtualDesktopManager> Manager;
};

ManagerState& State() {
  static ManagerState state;
  return state;
}

// "0x" and the code as eight upper-case hexadecimal digits.
std::string Hex(HResult code) {
  // Eleven characters: "0x", eight digits and the terminating null; a code of -1 gives
  // "0xFFFFFFFF".
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(code));
  return text;
}

std::shared_ptr<VirtualDesktopManager> Make() {
  std::shared_ptr<ComObject> object;
  const HResult result = Win32::CoCreateInstance(VirtualDesktopManager::ClassId(), ClassContext::All, object);
  auto manager = std::dynamic_pointer_cast<VirtualDesktopManager>(object);
  // A negative HResult means failure, and an object that is not a VirtualDesktopManager counts as
  // a failure too, so either gives the same warning and no manager.
  if (result < 0 || !manager) {
    Reporter::Shared().Warn("desktops unavailable", nullptr, {{"hresult", Hex(result)}});
    return nullptr;
  }
  return manager;
}

}  // namespace

std::shared_ptr<VirtualDesktopManager> Desktops::Manager() {
  auto& state = State();
  if (state.Tried) return state.Manager;
  // Set before trying, so a creation that throws is not tried again and warns only once.
  state.Tried = true;
  try {
    state.Manager = Make();
  } catch (...) {
    Reporter::Shared().Warn("desktops unavailable", std::current_exception());
  }
  return state.Manager;
}

void Desktops::BringToCurrent(WindowHandle window) {
  try {
    const auto manager = Manager();
    if (!manager) return;
    const WindowHandle foreground = Win32::GetForegroundWindow();
    if (foreground == WindowHandle{} || foreground == window) return;
    Guid target;
    // An empty id gives no target desktop, so the window stays where it is.
    if (manager->GetWindowDesktopId(foreground, &target) < 0 || target.IsEmpty()) return;
    Guid current;
    // If the window's own desktop can't be read, the move still goes ahead; only a known match
    // skips it.
    if (manager->GetWindowDesktopId(window, &current) >= 0 && current == target) return;
    const HResult moved = manager->MoveWindowToDesktop(window, target);
    if (moved < 0) Log::Write("warn", "window not moved to the desktop in use: " + Hex(moved));
  } catch (...) {
    Reporter::Shared().Warn("desktop move failed", std::current_exception());
  }
}

void Desktops::ResetForTests() {
  State() = ManagerState();
}

}  // namespace Mossquill
