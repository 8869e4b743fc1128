#pragma once

#include <QRect>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Windowing/Handles.h"
#include "Platform/Windowing/WindowsNumbers.h"

class QWidget;

namespace Mossquill {

// One display: its whole area, the part windows may use (without panels and docks) and its DPI. Areas are
// in physical screen pixels.
struct DisplayArea {
  QRect OuterBounds;
  QRect WorkArea;
  std::uint32_t Dpi = ScreenDpi::Standard;

  bool operator==(const DisplayArea&) const = default;
  std::string ToString() const;
};

// The attached displays, from Qt's screens.
class DisplayAreas {
 public:
  static std::vector<DisplayArea> All();
  // The display that holds most of the rectangle; when none holds any of it, the nearest one with
  // nearest, else nothing. Nothing when there is no display at all.
  static std::optional<DisplayArea> FromRect(const QRect& rect, bool nearest);
  // The display of the window's place, else the nearest; nothing for an unknown window.
  static std::optional<DisplayArea> FromWindow(const QWidget& window);
  static std::optional<DisplayArea> FromWindow(WindowHandle window);

  // The window's DPI as Native::GetDpiForWindow gives it; while displays are staged, that of the window's
  // staged display.
  static std::uint32_t DpiForWindow(QWidget& window);
  static std::uint32_t DpiForWindow(WindowHandle window);

  // A widget's place and size in physical screen pixels, and back.
  static QRect ToPhysical(const QWidget& window, const QRect& logical);
  static QRect ToLogical(const QWidget& window, const QRect& physical);

  // Test seam: these displays in place of the screens (nothing: the screens again).
  static void StageForTests(std::optional<std::vector<DisplayArea>> displays);
};

}  // namespace Mossquill
