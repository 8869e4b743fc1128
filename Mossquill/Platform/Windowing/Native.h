#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Windowing/Handles.h"

namespace Mossquill {

// The operating-system services with a little logic of their own, and the foreground, DPI, event and wait
// calls that several components share. The window, hotkey, tray, menu, icon, keyboard and input entries are
// the class Win32 beside this one. Failures come back as results (zero handles, false, codes) and the
// calling thread's last error; nothing here throws.
class Native {
 public:
  // The calling thread's last error, kept per thread as the system keeps it.
  static std::uint32_t GetLastError();
  static void SetLastError(std::uint32_t code);

  // A copy on this system never has a package identity: always 15700 (no package).
  static std::int32_t GetCurrentPackageFullName(std::uint32_t* length, char16_t* buffer);
  static bool IsPackaged();

  // More rights than the session's own user: effective root while SUDO_UID or PKEXEC_UID names a user
  // other than root. A plain root session is not elevated.
  static bool IsElevated();
  // The values of SUDO_UID and PKEXEC_UID, handed over once by the entry, which reads the environment.
  static void UseInvokingUsers(std::optional<std::string> sudoUid, std::optional<std::string> pkexecUid);
  static bool IsElevated(uid_t effectiveUid, const char* sudoUid, const char* pkexecUid);

  // "major.minor.build" of the running system (see VersionFromRelease).
  static std::string WindowsVersion();
  // The kernel release's first three numbers: "6.1.0-18-amd64" gives "6.1.0", "5.15" gives "5.15.0".
  // Empty when the text does not begin with a number.
  static std::string VersionFromRelease(std::string_view release);

  // 96 times the device pixel ratio of the window's screen; 0 for an unknown handle.
  static std::uint32_t GetDpiForWindow(WindowHandle window);
  // Raises and activates a widget window; the shell's window takes activation away from ours.
  static bool SetForegroundWindow(WindowHandle window);
  static bool AllowSetForegroundWindow(std::uint32_t processId);

  // Unnamed event objects.
  static EventHandle CreateEventW(bool manualReset, bool initialState);
  static bool SetEvent(EventHandle event);
  static bool CloseHandle(EventHandle event);
  // Waits until one of the events is set (flags CoWait::Any) or all of them (CoWait::All). Returns Ok with
  // the index of the set event, CallPending on time-out, InvalidArgument for bad arguments. On the thread of
  // the application object, posted events keep being delivered while it waits.
  static HResult CoWaitForMultipleObjects(std::uint32_t flags, std::uint32_t timeoutMs, std::uint32_t count,
                                          const EventHandle* handles, std::uint32_t* index);
};

}  // namespace Mossquill
