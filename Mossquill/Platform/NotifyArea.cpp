#include "Platform/NotifyArea.h"

#include <algorithm>
#include <mutex>

#include "Platform/Native.h"
#include "Platform/WindowTable.h"
#include "Text.h"

namespace Mossquill {

namespace {

constexpr std::size_t TipUnits = 127;

struct Area {
  std::mutex Lock;
  std::vector<NotifyIconData> Icons;
  std::optional<std::uint32_t> Refusal;
};

Area& State() {
  static Area area;
  return area;
}

}  // namespace

std::string NotifyIconData::ToString() const {
  return "NotifyIconData { Window = " + std::to_string(static_cast<std::uintptr_t>(Window)) +
         ", Id = " + std::to_string(Id) + ", Flags = " + std::to_string(Flags) +
         ", CallbackMessage = " + std::to_string(CallbackMessage) +
         ", Icon = " + std::to_string(static_cast<std::uintptr_t>(Icon)) +
         ", Tip = " + Core::Utf16::FromUtf16(Tip) + ", Version = " + std::to_string(Version) + " }";
}

bool NotifyArea::Notify(std::uint32_t message, const NotifyIconData& data) {
  auto& area = State();
  std::lock_guard lock(area.Lock);
  auto it = std::find_if(area.Icons.begin(), area.Icons.end(),
                         [&](const auto& icon) { return icon.Window == data.Window && icon.Id == data.Id; });
  switch (message) {
    case Add: {
      if (area.Refusal) {
        Native::SetLastError(*area.Refusal);
        return false;
      }
      if (it != area.Icons.end() || !WindowTable::IsWindow(data.Window)) return false;
      NotifyIconData icon;
      icon.Window = data.Window;
      icon.Id = data.Id;
      icon.Flags = data.Flags;
      if (data.Flags & MessageFlag) icon.CallbackMessage = data.CallbackMessage;
      if (data.Flags & IconFlag) icon.Icon = data.Icon;
      if (data.Flags & TipFlag) icon.Tip = data.Tip.substr(0, TipUnits);
      area.Icons.push_back(icon);
      return true;
    }
    case Modify: {
      if (it == area.Icons.end()) return false;
      if (data.Flags & MessageFlag) it->CallbackMessage = data.CallbackMessage;
      if (data.Flags & IconFlag) it->Icon = data.Icon;
      if (data.Flags & TipFlag) it->Tip = data.Tip.substr(0, TipUnits);
      it->Flags = data.Flags;
      return true;
    }
    case Delete:
      if (it == area.Icons.end()) return false;
      area.Icons.erase(it);
      return true;
    case SetVersion:
      if (it == area.Icons.end()) return false;
      it->Version = data.Version;
      return true;
    default:
      Native::SetLastError(ErrorCode::InvalidParameter);
      return false;
  }
}

std::vector<NotifyIconData> NotifyArea::Icons() {
  auto& area = State();
  std::lock_guard lock(area.Lock);
  return area.Icons;
}

std::optional<NotifyIconData> NotifyArea::Find(WindowHandle window, std::uint32_t id) {
  auto& area = State();
  std::lock_guard lock(area.Lock);
  for (const auto& icon : area.Icons) {
    if (icon.Window == window && icon.Id == id) return icon;
  }
  return std::nullopt;
}

void NotifyArea::RefuseAdds(std::optional<std::uint32_t> lastError) {
  auto& area = State();
  std::lock_guard lock(area.Lock);
  area.Refusal = lastError;
}

void NotifyArea::Clear() {
  auto& area = State();
  std::lock_guard lock(area.Lock);
  area.Icons.clear();
  area.Refusal.reset();
}

}  // namespace Mossquill
