/*
 * Keeps the process-wide hotkey registrations under one mutex, together with combinations marked
 * as held elsewhere and an optional forced refusal. Register validates its input and reserves the
 * combination in the table under the lock. It then grabs the combination on the X display outside
 * the lock, and drops the reservation if the grab fails. Register and Registered drop the
 * registrations of windows that no longer exist, releasing their grabs after unlocking; WindowGone
 * drops a window's registrations at once. Press finds the live registration for a combination and
 * posts the hotkey message to its window.
 */
#include "Platform/Windowing/HotKeyTable.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Platform/X11/X11Display.h"
#include "Platform/X11/X11HotKeys.h"

namespace Mossquill {

namespace {

// NoRepeat is left out: it is a flag, not part of the combination, and every comparison uses only
// these bits.
constexpr std::uint32_t ModifierBits =
    HotKeyModifier::Alt | HotKeyModifier::Control | HotKeyModifier::Shift | HotKeyModifier::Win;

struct Table {
  std::mutex Lock;
  std::vector<HotKeyTable::Registration> Registrations;
  std::set<std::pair<std::uint32_t, std::uint32_t>> Elsewhere;
  // When set, each registration that is otherwise free fails with this last error.
  std::optional<std::uint32_t> Refusal;
};

Table& State() {
  static Table table;
  return table;
}

// Registrations of windows that are gone no longer hold their combination.
std::vector<HotKeyTable::Registration> DropDeadWindows(Table& table) {
  std::vector<HotKeyTable::Registration> dead;
  std::erase_if(table.Registrations, [&](const auto& r) {
    if (WindowTable::IsWindow(r.Window)) return false;
    dead.push_back(r);
    return true;
  });
  return dead;
}

void ReleaseGrabs(const std::vector<HotKeyTable::Registration>& registrations) {
  // Without an X display no grabs were made, so there is nothing to release.
  if (registrations.empty() || !X11Display::Active()) return;
  for (const auto& r : registrations) X11HotKeys::Ungrab(r.Window, r.Id);
}

}  // namespace

std::string HotKeyTable::Registration::ToString() const {
  return "Registration { Window = " + std::to_string(static_cast<std::uintptr_t>(Window)) +
         ", Id = " + std::to_string(Id) + ", Modifiers = " + std::to_string(Modifiers) +
         ", Key = " + std::to_string(Key) + ", NoRepeat = " + (NoRepeat ? "true" : "false") + " }";
}

bool HotKeyTable::Register(WindowHandle window, int id, std::uint32_t modifiers, std::uint32_t key) {
  if (!WindowTable::IsWindow(window) || WindowTable::IsShellWindow(window)) {
    Native::SetLastError(ErrorCode::InvalidWindowHandle);
    return false;
  }
  // Any bit outside the four modifiers and NoRepeat, a zero key, or a key above Highest gives
  // InvalidParameter.
  if ((modifiers & ~(ModifierBits | HotKeyModifier::NoRepeat)) != 0 || key == 0 ||
      key > VirtualKey::Highest) {
    Native::SetLastError(ErrorCode::InvalidParameter);
    return false;
  }
  auto mods = modifiers & ModifierBits;
  auto& table = State();
  std::vector<Registration> dead;
  std::uint32_t failure = ErrorCode::Success;
  {
    std::lock_guard lock(table.Lock);
    dead = DropDeadWindows(table);
    bool taken = table.Elsewhere.contains({mods, key}) ||
                 std::any_of(table.Registrations.begin(), table.Registrations.end(), [&](const auto& r) {
                   // Taken when any window holds the combination, or when this window already uses
                   // the id. For example, with window W's id 1 on Ctrl+A, registering W id 1 for
                   // Ctrl+B still fails with HotKeyAlreadyRegistered.
                   return (r.Modifiers == mods && r.Key == key) || (r.Window == window && r.Id == id);
                 });
    if (taken) {
      failure = ErrorCode::HotKeyAlreadyRegistered;
    } else if (table.Refusal) {
      failure = *table.Refusal;
    } else {
      // Held in the table first, so a second registration of the combination meanwhile is refused.
      table.Registrations.push_back(
          Registration{window, id, mods, key, (modifiers & HotKeyModifier::NoRepeat) != 0});
    }
  }
  ReleaseGrabs(dead);
  if (failure == ErrorCode::Success && X11Display::Active()) {
    // The grab receives the caller's modifiers, including NoRepeat.
    failure = X11HotKeys::Grab(window, id, modifiers, key);
    if (failure != ErrorCode::Success) {
      std::lock_guard lock(table.Lock);
      // Drops the reservation made above; it is matched by window and id.
      std::erase_if(table.Registrations, [&](const auto& r) { return r.Window == window && r.Id == id; });
    }
  }
  if (failure != ErrorCode::Success) {
    Native::SetLastError(failure);
    return false;
  }
  return true;
}

bool HotKeyTable::Unregister(WindowHandle window, int id) {
  auto& table = State();
  {
    std::lock_guard lock(table.Lock);
    auto removed =
        std::erase_if(table.Registrations, [&](const auto& r) { return r.Window == window && r.Id == id; });
    if (removed == 0) {
      Native::SetLastError(ErrorCode::HotKeyNotRegistered);
      return false;
    }
  }
  // Reached only when a registration was removed; the grab is released outside the lock.
  if (X11Display::Active()) X11HotKeys::Ungrab(window, id);
  return true;
}

void HotKeyTable::WindowGone(WindowHandle window) {
  std::vector<Registration> gone;
  {
    auto& table = State();
    std::lock_guard lock(table.Lock);
    std::erase_if(table.Registrations, [&](const auto& r) {
      if (r.Window != window) return false;
      gone.push_back(r);
      return true;
    });
  }
  ReleaseGrabs(gone);
}

std::vector<HotKeyTable::Registration> HotKeyTable::Registered() {
  auto& table = State();
  std::vector<Registration> dead, live;
  {
    std::lock_guard lock(table.Lock);
    dead = DropDeadWindows(table);
    // Returns a copy, so callers never hold the table's storage.
    live = table.Registrations;
  }
  ReleaseGrabs(dead);
  return live;
}

void HotKeyTable::HoldElsewhere(std::uint32_t modifiers, std::uint32_t key) {
  auto& table = State();
  std::lock_guard lock(table.Lock);
  // Masked like registrations, so the pair compares equal to a registration's combination.
  table.Elsewhere.insert({modifiers & ModifierBits, key});
}

void HotKeyTable::ClearElsewhere() {
  auto& table = State();
  std::lock_guard lock(table.Lock);
  table.Elsewhere.clear();
}

void HotKeyTable::RefuseWith(std::optional<std::uint32_t> lastError) {
  auto& table = State();
  std::lock_guard lock(table.Lock);
  table.Refusal = lastError;
}

bool HotKeyTable::Press(std::uint32_t modifiers, std::uint32_t key, bool repeat) {
  std::optional<Registration> hit;
  {
    auto& table = State();
    std::lock_guard lock(table.Lock);
    auto mods = modifiers & ModifierBits;
    for (const auto& r : table.Registrations) {
      // The last matching registration whose window still exists wins; registrations of dead
      // windows are skipped here but not dropped.
      if (r.Modifiers == mods && r.Key == key && WindowTable::IsWindow(r.Window)) hit = r;
    }
  }
  if (!hit || (repeat && hit->NoRepeat)) return false;
  // The key goes in the high 16 bits and the stored modifiers in the low 16; for example, key 0x41
  // with modifiers 0x2 gives 0x00410002.
  auto lParam = static_cast<LParam>((static_cast<std::uint32_t>(key) << 16) | (hit->Modifiers & 0xFFFF));
  // The id passes through uint32 first, so a negative id becomes its 32-bit pattern instead of
  // being sign-extended; the result is whatever Post returns.
  return WindowTable::Post(hit->Window, WindowMessage::HotKey,
                           static_cast<WParam>(static_cast<std::uint32_t>(hit->Id)), lParam);
}

}  // namespace Mossquill
