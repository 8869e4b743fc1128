#include "Platform/Windowing/Native.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QSysInfo>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Windowing/WindowTable.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Platform/X11/X11Display.h"

namespace Mossquill {

namespace {

thread_local std::uint32_t lastError = 0;

struct EventObject {
  bool ManualReset = false;
  bool Signalled = false;
};

// One lock and one condition for every event: waits can then watch several events at once.
struct Events {
  std::mutex Lock;
  std::condition_variable Changed;
  std::map<std::uintptr_t, std::shared_ptr<EventObject>> Table;
  std::uintptr_t Next = 0x2000;
};

Events& EventState() {
  static Events events;
  return events;
}

std::optional<uid_t> ParseUid(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-' || value > 0xFFFFFFFEul) return std::nullopt;
  return static_cast<uid_t>(value);
}

std::uint32_t DpiOf(qreal ratio) {
  return static_cast<std::uint32_t>(std::lround(ScreenDpi::Standard * ratio));
}

}  // namespace

std::uint32_t Native::GetLastError() {
  return lastError;
}

void Native::SetLastError(std::uint32_t code) {
  lastError = code;
}

std::int32_t Native::GetCurrentPackageFullName(std::uint32_t* length, char16_t*) {
  if (length) *length = 0;
  return static_cast<std::int32_t>(ErrorCode::NoPackage);
}

bool Native::IsPackaged() {
  std::uint32_t length = 0;
  return GetCurrentPackageFullName(&length, nullptr) != static_cast<std::int32_t>(ErrorCode::NoPackage);
}

namespace {

struct Elevation {
  std::mutex Lock;
  std::optional<std::string> SudoUid;
  std::optional<std::string> PkexecUid;
};

Elevation& Invoker() {
  static Elevation elevation;
  return elevation;
}

}  // namespace

void Native::UseInvokingUsers(std::optional<std::string> sudoUid, std::optional<std::string> pkexecUid) {
  auto& invoker = Invoker();
  std::lock_guard lock(invoker.Lock);
  invoker.SudoUid = std::move(sudoUid);
  invoker.PkexecUid = std::move(pkexecUid);
}

bool Native::IsElevated() {
  auto& invoker = Invoker();
  std::lock_guard lock(invoker.Lock);
  return IsElevated(geteuid(), invoker.SudoUid ? invoker.SudoUid->c_str() : nullptr,
                    invoker.PkexecUid ? invoker.PkexecUid->c_str() : nullptr);
}

bool Native::IsElevated(uid_t effectiveUid, const char* sudoUid, const char* pkexecUid) {
  if (effectiveUid != 0) return false;
  for (const char* text : {sudoUid, pkexecUid}) {
    auto uid = ParseUid(text);
    if (uid && *uid != 0) return true;
  }
  return false;
}

// The version reported as the system's is the kernel's: its major and minor numbers stand for Windows'
// major and minor, and its patch level for the build number, so "6.1.0-18-amd64" reads as 6.1.0.
std::string Native::WindowsVersion() {
  utsname names{};
  if (uname(&names) == 0) {
    auto version = VersionFromRelease(names.release);
    if (!version.empty()) return version;
  }
  auto version = VersionFromRelease(QSysInfo::kernelVersion().toStdString());
  return version.empty() ? "0.0.0" : version;
}

std::string Native::VersionFromRelease(std::string_view release) {
  std::string parts[3] = {"0", "0", "0"};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t start = pos;
    while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') ++pos;
    if (pos == start) {
      if (i == 0) return {};
      break;
    }
    auto digits = release.substr(start, pos - start);
    // Leading zeros would make two spellings of one number.
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    parts[i] = std::string(digits);
    if (pos >= release.size() || release[pos] != '.') break;
    ++pos;
  }
  return parts[0] + "." + parts[1] + "." + parts[2];
}

std::uint32_t Native::GetDpiForWindow(WindowHandle window) {
  if (auto* widget = WindowTable::WidgetOf(window)) {
    if (auto* screen = widget->screen()) return DpiOf(screen->devicePixelRatio());
    return ScreenDpi::Standard;
  }
  if (WindowTable::IsWindow(window)) {
    // Message windows and the shell's window sit on the primary screen.
    auto* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                       ? QGuiApplication::primaryScreen()
                       : nullptr;
    return screen ? DpiOf(screen->devicePixelRatio()) : ScreenDpi::Standard;
  }
  SetLastError(ErrorCode::InvalidWindowHandle);
  return 0;
}

namespace {

// The program's window that SetForegroundWindow last brought to the front (UI thread only).
QPointer<QWidget>& LastForeground() {
  static QPointer<QWidget> window;
  return window;
}

}  // namespace

bool Native::SetForegroundWindow(WindowHandle window) {
  if (WindowTable::IsShellWindow(window)) {
    // The desktop takes the foreground: none of the program's windows stays active. On a display the
    // keyboard goes to the root window, so the window manager and every client see the change too.
    if (auto* connection = X11Display::Connection()) {
      xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, X11Display::Root(), XCB_CURRENT_TIME);
      xcb_flush(connection);
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
      QWidget* active = QApplication::activeWindow();
      QApplication::setActiveWindow(nullptr);
      // The window the program last brought to the front loses the foreground even when the display never
      // gave it the keyboard: a window manager may refuse or defer a focus request, where the system would
      // have granted it.
      QWidget* front = LastForeground().data();
      if (front && front != active && front->isVisible()) {
        QEvent change(QEvent::ActivationChange);
        QCoreApplication::sendEvent(front, &change);
      }
    }
    LastForeground() = nullptr;
    return true;
  }
  if (auto* widget = WindowTable::WidgetOf(window)) {
    auto* top = widget->window();
    LastForeground() = top;
    top->raise();
    top->activateWindow();
    return top->isVisible();
  }
  // A hidden message window can own the foreground without anything to show.
  if (WindowTable::IsWindow(window)) return true;
  SetLastError(ErrorCode::InvalidWindowHandle);
  return false;
}

bool Native::AllowSetForegroundWindow(std::uint32_t processId) {
  // Any client of the display may raise its own windows here; there is no right to hand on.
  if (processId == 0) {
    SetLastError(ErrorCode::InvalidParameter);
    return false;
  }
  return true;
}

EventHandle Native::CreateEventW(bool manualReset, bool initialState) {
  auto& events = EventState();
  std::lock_guard lock(events.Lock);
  auto handle = events.Next;
  events.Next += 4;
  auto event = std::make_shared<EventObject>();
  event->ManualReset = manualReset;
  event->Signalled = initialState;
  events.Table[handle] = std::move(event);
  return EventHandle{handle};
}

bool Native::SetEvent(EventHandle event) {
  auto& events = EventState();
  {
    std::lock_guard lock(events.Lock);
    auto it = events.Table.find(static_cast<std::uintptr_t>(event));
    if (it == events.Table.end()) {
      SetLastError(ErrorCode::InvalidHandle);
      return false;
    }
    it->second->Signalled = true;
  }
  events.Changed.notify_all();
  return true;
}

bool Native::CloseHandle(EventHandle event) {
  auto& events = EventState();
  std::lock_guard lock(events.Lock);
  if (events.Table.erase(static_cast<std::uintptr_t>(event)) == 0) {
    SetLastError(ErrorCode::InvalidHandle);
    return false;
  }
  return true;
}

HResult Native::CoWaitForMultipleObjects(std::uint32_t flags, std::uint32_t timeoutMs, std::uint32_t count,
                                         const EventHandle* handles, std::uint32_t* index) {
  if (count == 0 || count > CoWait::MostHandles || !handles || !index) return ResultCode::InvalidArgument;
  *index = 0;

  auto& events = EventState();
  std::vector<std::shared_ptr<EventObject>> waited;
  {
    std::lock_guard lock(events.Lock);
    for (std::uint32_t i = 0; i < count; ++i) {
      auto it = events.Table.find(static_cast<std::uintptr_t>(handles[i]));
      if (it == events.Table.end()) {
        SetLastError(ErrorCode::InvalidHandle);
        return ResultCode::InvalidArgument;
      }
      waited.push_back(it->second);
    }
  }

  // Checks under the lock; consumes the signal of auto-reset events that end the wait.
  auto ready = [&]() -> bool {
    if (flags & CoWait::All) {
      for (auto& e : waited) {
        if (!e->Signalled) return false;
      }
      for (auto& e : waited) {
        if (!e->ManualReset) e->Signalled = false;
      }
      return true;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      if (waited[i]->Signalled) {
        if (!waited[i]->ManualReset) waited[i]->Signalled = false;
        *index = i;
        return true;
      }
    }
    return false;
  };

  auto* app = QCoreApplication::instance();
  bool pump = app && app->thread() == QThread::currentThread();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(events.Lock);
  while (!ready()) {
    auto now = std::chrono::steady_clock::now();
    if (timeoutMs != CoWait::Infinite && now >= deadline) return ResultCode::CallPending;
    auto slice = timeoutMs == CoWait::Infinite ? std::chrono::steady_clock::duration(std::chrono::hours(1))
                                               : deadline - now;
    if (pump) {
      // Posted work runs first: it may be what sets the event.
      lock.unlock();
      QCoreApplication::processEvents();
      lock.lock();
      if (ready()) break;
      slice = std::min<std::chrono::steady_clock::duration>(slice, std::chrono::milliseconds(10));
      events.Changed.wait_for(lock, slice);
    } else {
      events.Changed.wait_for(lock, slice);
    }
  }
  return ResultCode::Ok;
}

}  // namespace Mossquill
