/*
 * Keeps one process-wide, mutex-guarded registry of window classes, registered message names and
 * windows, and delivers window messages through Qt. A class is registered first, then Create
 * copies its procedure into a window record owned by the calling thread, along with a QObject
 * mailbox living on that thread. Post and a cross-thread Send queue a call on the mailbox, so the
 * procedure runs on the owner's event loop; Broadcast and same-thread Send call it directly.
 * Widgets get records of their own through HandleOf, while the shell and foreign windows are
 * recognised by the value of their handle alone.
 */
#include "Platform/Windowing/WindowTable.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/Runtime/Faults.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Text.h"

namespace Mossquill {

namespace {

// A registered class, stored under its folded name; Name keeps the caller's spelling, which
// windows later report as their ClassName.
struct ClassRecord {
  std::u16string Name;
  WindowTable::Procedure Procedure;
  ModuleHandle Instance{};
  std::uint16_t Atom = 0;
};

// Message windows come from Create, Widget records from HandleOf; only Message windows can be
// destroyed, posted to or broadcast to.
enum class WindowKind { Message, Widget, Shell };

struct WindowRecord {
  WindowKind Kind = WindowKind::Message;
  WindowTable::Window Facts;
  WindowTable::Procedure Procedure;
  std::thread::id Owner;
  QPointer<QObject> Mailbox;  // lives on the owning thread; posted messages are queued to it
  QPointer<QWidget> Widget;
};

// Atoms count up from here in steps of 1 and stop before 0xFFFF, so the last one given out is
// 0xFFFE.
constexpr std::uint16_t FirstAtom = 0xC000;
// Table handles count up from here in steps of 0x10 (0x10010, 0x10020, ...) and are never reused,
// so a stale handle cannot name a newer window.
constexpr std::uintptr_t FirstHandle = 0x10010;
// Below FirstHandle, so it never meets a table handle; it has no record in Windows.
constexpr std::uintptr_t ShellHandle = 0x10004;
// Far above the table's own handles, which count up from FirstHandle; X ids fit in the 32 bits below.
static_assert(sizeof(std::uintptr_t) >= 8, "foreign window handles need 64 bits");
// Example: ForeignWindow(0x3A00005) gives 0x100'03A00005, and ForeignId masks the low 32 bits back
// off.
constexpr std::uintptr_t ForeignTag = std::uintptr_t{1} << 40;
// The Qt dynamic property under which HandleOf stores a widget's handle, so the widget gets the
// same handle on later requests.
constexpr char WidgetHandleProperty[] = "mossquill.windowHandle";

// All fields are read and written only under Lock, and State() hands out the single instance.
struct Tables {
  std::mutex Lock;
  std::map<std::u16string, ClassRecord> Classes;  // by folded name
  std::map<std::u16string, std::uint32_t> Messages;
  std::map<std::uintptr_t, WindowRecord> Windows;
  std::uint16_t NextAtom = FirstAtom;
  std::uint32_t NextMessage = WindowMessage::FirstRegistered;
  std::uintptr_t NextHandle = FirstHandle;
  std::deque<WindowTable::Handled> Defaulted;
  // While set, RegisterClass fails with this error; WindowRefusal does the same for Create.
  std::optional<std::uint32_t> ClassRefusal;
  std::optional<std::uint32_t> WindowRefusal;
};

constexpr std::size_t KeptDefaulted = 100;

Tables& State() {
  static Tables tables;
  return tables;
}

// Folds only ASCII A–Z, so "MyClass" and "MYCLASS" give the same key, while other characters are
// compared exactly.
std::u16string Fold(std::u16string_view name) {
  std::u16string folded(name);
  for (auto& c : folded) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}

// Gives a copy, so callers run procedures after the lock is released; a procedure that calls back
// into the table would otherwise block on the same non-recursive mutex.
std::optional<WindowRecord> Lookup(WindowHandle window) {
  auto& state = State();
  std::lock_guard lock(state.Lock);
  auto it = state.Windows.find(static_cast<std::uintptr_t>(window));
  if (it == state.Windows.end()) return std::nullopt;
  return it->second;
}

// Every route to a window procedure comes through here; a thrown error is reported to Faults and
// the caller gets 0.
LResult Deliver(const WindowTable::Procedure& procedure, WindowHandle window, std::uint32_t message, WParam w,
                LParam l) {
  try {
    return procedure(window, message, w, l);
  } catch (...) {
    // An error never leaves a window procedure; the window goes on receiving messages.
    Faults::UnhandledUiError(std::current_exception());
    return 0;
  }
}

}  // namespace

std::string WindowTable::Window::ToString() const {
  return "Window { Handle = " + std::to_string(static_cast<std::uintptr_t>(Handle)) +
         ", ClassName = " + Core::Utf16::FromUtf16(ClassName) + ", Title = " + Core::Utf16::FromUtf16(Title) +
         ", ExStyle = " + std::to_string(ExStyle) + ", Style = " + std::to_string(Style) + " }";
}

std::uint16_t WindowTable::RegisterClass(std::u16string_view name, Procedure procedure,
                                         ModuleHandle instance) {
  // Checked before the lock and before the refusal seam, so a missing name or procedure always
  // reports 87.
  if (name.empty() || !procedure) {
    Native::SetLastError(ErrorCode::InvalidParameter);
    return 0;
  }
  auto& state = State();
  std::lock_guard lock(state.Lock);
  if (state.ClassRefusal) {
    Native::SetLastError(*state.ClassRefusal);
    return 0;
  }
  auto key = Fold(name);
  if (state.Classes.contains(key)) {
    Native::SetLastError(ErrorCode::ClassAlreadyExists);
    return 0;
  }
  // Refuses instead of letting the atom wrap to 0, which would read as failure.
  if (state.NextAtom == 0xFFFF) {
    Native::SetLastError(ErrorCode::InvalidParameter);
    return 0;
  }
  auto atom = state.NextAtom++;
  state.Classes[key] = ClassRecord{std::u16string(name), std::move(procedure), instance, atom};
  return atom;
}

bool WindowTable::UnregisterClass(std::u16string_view name) {
  auto& state = State();
  std::lock_guard lock(state.Lock);
  if (state.Classes.erase(Fold(name)) == 0) {
    Native::SetLastError(ErrorCode::CannotFindWindowClass);
    return false;
  }
  return true;
}

WindowHandle WindowTable::Create(std::u16string_view className, std::u16string_view title,
                                 std::uint32_t exStyle, std::uint32_t style) {
  auto& state = State();
  std::unique_lock lock(state.Lock);
  if (state.WindowRefusal) {
    Native::SetLastError(*state.WindowRefusal);
    return WindowHandle{};
  }
  auto it = state.Classes.find(Fold(className));
  if (it == state.Classes.end()) {
    Native::SetLastError(ErrorCode::CannotFindWindowClass);
    return WindowHandle{};
  }
  // The record copies the class's procedure, so unregistering the class later leaves existing
  // windows working.
  auto handle = state.NextHandle;
  state.NextHandle += 0x10;
  WindowRecord record;
  record.Kind = WindowKind::Message;
  record.Facts = Window{WindowHandle{handle}, it->second.Name, std::u16string(title), exStyle, style};
  record.Procedure = it->second.Procedure;
  record.Owner = std::this_thread::get_id();
  record.Mailbox = new QObject();  // affinity: the calling thread
  state.Windows[handle] = std::move(record);
  return WindowHandle{handle};
}

bool WindowTable::Destroy(WindowHandle window) {
  auto& state = State();
  QPointer<QObject> mailbox;
  {
    std::lock_guard lock(state.Lock);
    auto it = state.Windows.find(static_cast<std::uintptr_t>(window));
    // Widget records belong to their widget's lifetime, and the shell window has no record, so
    // both are rejected with 1400.
    if (it == state.Windows.end() || it->second.Kind != WindowKind::Message) {
      Native::SetLastError(ErrorCode::InvalidWindowHandle);
      return false;
    }
    mailbox = it->second.Mailbox;
    state.Windows.erase(it);
  }
  // Messages still queued for the window die with its mailbox.
  if (mailbox) mailbox->deleteLater();
  return true;
}

bool WindowTable::IsWindow(WindowHandle window) {
  // The shell window counts as a window here although Find gives nothing for it.
  return IsShellWindow(window) || Lookup(window).has_value();
}

std::optional<WindowTable::Window> WindowTable::Find(WindowHandle window) {
  auto record = Lookup(window);
  if (!record) return std::nullopt;
  return record->Facts;
}

bool WindowTable::Post(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) {
  auto record = Lookup(window);
  // Widget records have no mailbox, so posting to a widget fails with 1400 just as for an unknown
  // handle.
  if (!record || !record->Mailbox) {
    Native::SetLastError(ErrorCode::InvalidWindowHandle);
    return false;
  }
  // The procedure is copied into the queued call so it needs no lookup when it runs; the IsWindow
  // check inside still drops it if the window was destroyed meanwhile.
  auto procedure = record->Procedure;
  bool queued = QMetaObject::invokeMethod(
      record->Mailbox.data(),
      [window, message, wParam, lParam, procedure] {
        // The window may have gone while the message waited.
        if (!IsWindow(window)) return;
        Deliver(procedure, window, message, wParam, lParam);
      },
      Qt::QueuedConnection);
  if (!queued) Native::SetLastError(ErrorCode::InvalidWindowHandle);
  return queued;
}

std::optional<LResult> WindowTable::Send(WindowHandle window, std::uint32_t message, WParam wParam,
                                         LParam lParam) {
  auto record = Lookup(window);
  if (!record || !record->Procedure) return std::nullopt;
  // A record without a mailbox is called directly on the calling thread, whoever owns it.
  if (record->Owner == std::this_thread::get_id() || !record->Mailbox) {
    return Deliver(record->Procedure, window, message, wParam, lParam);
  }
  LResult result = 0;
  // Blocks until the owner's event loop runs the call; record and result live on this stack and
  // are captured by reference, which holds only because the wait ends after the call.
  QMetaObject::invokeMethod(
      record->Mailbox.data(), [&] { result = Deliver(record->Procedure, window, message, wParam, lParam); },
      Qt::BlockingQueuedConnection);
  return result;
}

int WindowTable::Broadcast(std::uint32_t message, WParam wParam, LParam lParam) {
  // The targets are gathered under the lock and delivered after it is released, so procedures may
  // create or destroy windows while the broadcast runs.
  std::vector<std::pair<WindowHandle, Procedure>> targets;
  {
    auto& state = State();
    std::lock_guard lock(state.Lock);
    for (auto& [handle, record] : state.Windows) {
      if (record.Kind == WindowKind::Message && record.Owner == std::this_thread::get_id()) {
        targets.emplace_back(WindowHandle{handle}, record.Procedure);
      }
    }
  }
  for (auto& [handle, procedure] : targets) Deliver(procedure, handle, message, wParam, lParam);
  return static_cast<int>(targets.size());
}

std::string WindowTable::Handled::ToString() const {
  return "Handled { Window = " + std::to_string(static_cast<std::uintptr_t>(Window)) +
         ", Message = " + std::to_string(Message) + " }";
}

LResult WindowTable::Default(WindowHandle window, std::uint32_t message, WParam, LParam) {
  auto& state = State();
  std::lock_guard lock(state.Lock);
  state.Defaulted.push_back(Handled{window, message});
  // Bounded at KeptDefaulted: the 101st message pushes out the oldest.
  if (state.Defaulted.size() > KeptDefaulted) state.Defaulted.pop_front();
  return 0;
}

std::vector<WindowTable::Handled> WindowTable::DefaultHandled() {
  auto& state = State();
  std::lock_guard lock(state.Lock);
  return {state.Defaulted.begin(), state.Defaulted.end()};
}

void WindowTable::ClearDefaultHandled() {
  auto& state = State();
  std::lock_guard lock(state.Lock);
  state.Defaulted.clear();
}

void WindowTable::RefuseClasses(std::optional<std::uint32_t> lastError) {
  auto& state = State();
  std::lock_guard lock(state.Lock);
  state.ClassRefusal = lastError;
}

void WindowTable::RefuseWindows(std::optional<std::uint32_t> lastError) {
  auto& state = State();
  std::lock_guard lock(state.Lock);
  state.WindowRefusal = lastError;
}

std::uint32_t WindowTable::RegisterMessage(std::u16string_view name) {
  if (name.empty()) {
    Native::SetLastError(ErrorCode::InvalidParameter);
    return 0;
  }
  auto& state = State();
  std::lock_guard lock(state.Lock);
  auto key = Fold(name);
  auto it = state.Messages.find(key);
  if (it != state.Messages.end()) return it->second;
  // Numbers run from 0xC000 through 0xFFFF inclusive; once 0xFFFF is given out, NextMessage is
  // 0x10000 and new names are refused, while known names still get their number.
  if (state.NextMessage > WindowMessage::LastRegistered) {
    Native::SetLastError(ErrorCode::InvalidParameter);
    return 0;
  }
  auto number = state.NextMessage++;
  state.Messages[key] = number;
  return number;
}

WindowHandle WindowTable::HandleOf(QWidget* widget) {
  if (!widget) return WindowHandle{};
  auto known = widget->property(WidgetHandleProperty);
  // A stored handle that is no longer in the table is replaced by a new record and handle.
  if (known.isValid()) {
    auto handle = WindowHandle{static_cast<std::uintptr_t>(known.toULongLong())};
    if (IsWindow(handle)) return handle;
  }
  auto& state = State();
  std::uintptr_t handle = 0;
  {
    std::lock_guard lock(state.Lock);
    handle = state.NextHandle;
    state.NextHandle += 0x10;
    WindowRecord record;
    record.Kind = WindowKind::Widget;
    record.Facts.Handle = WindowHandle{handle};
    record.Owner = std::this_thread::get_id();
    record.Widget = widget;
    state.Windows[handle] = std::move(record);
  }
  widget->setProperty(WidgetHandleProperty, QVariant::fromValue<qulonglong>(handle));
  // Removes the record when the widget goes, so IsWindow and WidgetOf stop recognising its handle.
  QObject::connect(widget, &QObject::destroyed, [handle] {
    auto& tables = State();
    std::lock_guard lock(tables.Lock);
    tables.Windows.erase(handle);
  });
  return WindowHandle{handle};
}

QWidget* WindowTable::WidgetOf(WindowHandle window) {
  auto record = Lookup(window);
  // QPointer gives null if the widget has already been destroyed.
  if (!record || record->Kind != WindowKind::Widget) return nullptr;
  return record->Widget.data();
}

WindowHandle WindowTable::ShellWindow() {
  return WindowHandle{ShellHandle};
}

bool WindowTable::IsShellWindow(WindowHandle window) {
  return static_cast<std::uintptr_t>(window) == ShellHandle;
}

WindowHandle WindowTable::ForeignWindow(std::uint32_t nativeId) {
  if (nativeId == 0) return WindowHandle{};
  return WindowHandle{ForeignTag | nativeId};
}

std::optional<std::uint32_t> WindowTable::ForeignId(WindowHandle window) {
  const auto value = static_cast<std::uintptr_t>(window);
  // The upper bits must equal the tag exactly and the id must be nonzero; table handles and the
  // shell handle both fail the first test.
  if ((value & ~std::uintptr_t{0xFFFFFFFF}) != ForeignTag || (value & 0xFFFFFFFF) == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value & 0xFFFFFFFF);
}

}  // namespace Mossquill
