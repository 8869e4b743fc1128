#include "Platform/HotKeyTable.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "Platform/Native.h"
#include "Platform/WindowTable.h"

namespace Mossquill {

namespace {

constexpr std::uint32_t ModifierBits =
    HotKeyTable::Alt | HotKeyTable::Control | HotKeyTable::Shift | HotKeyTable::Win;

struct Table {
  std::mutex Lock;
  std::vector<HotKeyTable::Registration> Registrations;
  std::set<std::pair<std::uint32_t, std::uint32_t>> Elsewhere;
};

Table& State() {
  static Table table;
  return table;
}

// Registrations of windows that are gone no longer hold their combination.
void DropDeadWindows(Table& table) {
  std::erase_if(table.Registrations, [](const auto& r) { return !WindowTable::IsWindow(r.Window); });
}

}  // namespace

std::string HotKeyTable::Registration::ToString() const {
  return "Registration { Window = " + std::to_string(static_cast<std::uintptr_t>(Window)) +
         ", Id = " + std::to_string(Id) + ", Modifiers = " + std::to_string(Modifiers) +
         ", Key = " + std::to_string(Key) + " }";
}

bool HotKeyTable::Register(WindowHandle window, int id, std::uint32_t modifiers, std::uint32_t key) {
  if (!WindowTable::IsWindow(window) || WindowTable::IsShellWindow(window)) {
    Native::SetLastError(ErrorCode::InvalidWindowHandle);
    return false;
  }
  if ((modifiers & ~(ModifierBits | NoRepeat)) != 0 || key == 0 || key > 0xFE) {
    Native::SetLastError(ErrorCode::InvalidParameter);
    return false;
  }
  auto mods = modifiers & ModifierBits;
  auto& table = State();
  std::lock_guard lock(table.Lock);
  DropDeadWindows(table);
  bool taken = table.Elsewhere.contains({mods, key}) ||
               std::any_of(table.Registrations.begin(), table.Registrations.end(), [&](const auto& r) {
                 return (r.Modifiers == mods && r.Key == key) || (r.Window == window && r.Id == id);
               });
  if (taken) {
    Native::SetLastError(ErrorCode::HotKeyAlreadyRegistered);
    return false;
  }
  table.Registrations.push_back(Registration{window, id, mods, key});
  return true;
}

bool HotKeyTable::Unregister(WindowHandle window, int id) {
  auto& table = State();
  std::lock_guard lock(table.Lock);
  auto removed =
      std::erase_if(table.Registrations, [&](const auto& r) { return r.Window == window && r.Id == id; });
  if (removed == 0) {
    Native::SetLastError(ErrorCode::HotKeyNotRegistered);
    return false;
  }
  return true;
}

std::vector<HotKeyTable::Registration> HotKeyTable::Registered() {
  auto& table = State();
  std::lock_guard lock(table.Lock);
  DropDeadWindows(table);
  return table.Registrations;
}

void HotKeyTable::HoldElsewhere(std::uint32_t modifiers, std::uint32_t key) {
  auto& table = State();
  std::lock_guard lock(table.Lock);
  table.Elsewhere.insert({modifiers & ModifierBits, key});
}

void HotKeyTable::ReleaseElsewhere(std::uint32_t modifiers, std::uint32_t key) {
  auto& table = State();
  std::lock_guard lock(table.Lock);
  table.Elsewhere.erase({modifiers & ModifierBits, key});
}

void HotKeyTable::ClearElsewhere() {
  auto& table = State();
  std::lock_guard lock(table.Lock);
  table.Elsewhere.clear();
}

bool HotKeyTable::Press(std::uint32_t modifiers, std::uint32_t key) {
  std::optional<Registration> hit;
  {
    auto& table = State();
    std::lock_guard lock(table.Lock);
    DropDeadWindows(table);
    auto mods = modifiers & ModifierBits;
    for (const auto& r : table.Registrations) {
      if (r.Modifiers == mods && r.Key == key) hit = r;
    }
  }
  if (!hit) return false;
  auto lParam = static_cast<LParam>((static_cast<std::uint32_t>(key) << 16) | (hit->Modifiers & 0xFFFF));
  return WindowTable::Post(hit->Window, HotKeyMessage,
                           static_cast<WParam>(static_cast<std::uint32_t>(hit->Id)), lParam);
}

}  // namespace Mossquill
