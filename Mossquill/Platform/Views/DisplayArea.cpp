/*
 * Describes the attached displays in physical pixels. The list comes from Qt's screens scaled by
 * each screen's device pixel ratio, or from a list staged by tests. FromRect picks the display
 * with the largest overlap and falls back to the closest one. FromWindow converts a widget's
 * geometry to physical pixels before choosing. DpiForWindow asks Native while nothing is staged,
 * and otherwise uses the staged display under the window.
 */
#include "Platform/Views/DisplayArea.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <limits>
#include <mutex>

#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/WindowTable.h"

namespace Mossquill {

namespace {

// Guards staged, which All and DpiForWindow read and StageForTests writes, possibly from different
// threads.
std::mutex stagedLock;
std::optional<std::vector<DisplayArea>> staged;

std::string Text(const QRect& rect) {
  return "(" + std::to_string(rect.x()) + ", " + std::to_string(rect.y()) + ", " +
         std::to_string(rect.width()) + ", " + std::to_string(rect.height()) + ")";
}

// Each coordinate and length is rounded on its own: (1, 1, 3, 3) at ratio 1.5 becomes (2, 2, 5,
// 5).
QRect Scaled(const QRect& rect, qreal ratio) {
  return QRect(static_cast<int>(std::lround(rect.x() * ratio)),
               static_cast<int>(std::lround(rect.y() * ratio)),
               static_cast<int>(std::lround(rect.width() * ratio)),
               static_cast<int>(std::lround(rect.height() * ratio)));
}

// A widget with no screen, or with a ratio that is not positive, is treated as 1:1.
qreal RatioOf(const QWidget& window) {
  const QScreen* screen = window.screen();
  const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
  return ratio > 0 ? ratio : 1.0;
}

// Squared distance between the nearest points of two rectangles; 0 when they meet.
double Distance(const QRect& a, const QRect& b) {
  // Each axis gap is the larger one-sided gap, clamped to 0 where the two ranges overlap.
  const double dx = std::max({0.0, double(b.left()) - a.right(), double(a.left()) - b.right()});
  const double dy = std::max({0.0, double(b.top()) - a.bottom(), double(a.top()) - b.bottom()});
  return dx * dx + dy * dy;
}

}  // namespace

std::string DisplayArea::ToString() const {
  return "DisplayArea { OuterBounds = " + Text(OuterBounds) + ", WorkArea = " + Text(WorkArea) +
         ", Dpi = " + std::to_string(Dpi) + " }";
}

std::vector<DisplayArea> DisplayAreas::All() {
  {
    std::lock_guard guard(stagedLock);
    // A staged list is returned even when it is empty, so tests can simulate having no displays.
    if (staged) return *staged;
  }
  std::vector<DisplayArea> displays;
  // Without a QGuiApplication there are no screens to ask, so the list is empty.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return displays;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const qreal ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    // Widgets are placed in device-independent pixels; one ratio converts both ways (ToPhysical).
    displays.push_back({Scaled(screen->geometry(), ratio), Scaled(screen->availableGeometry(), ratio),
                        static_cast<std::uint32_t>(std::lround(ScreenDpi::Standard * ratio))});
  }
  // Each display's DPI is the standard DPI times its ratio, rounded.
  return displays;
}

std::optional<DisplayArea> DisplayAreas::FromRect(const QRect& rect, bool nearest) {
  const auto displays = All();
  const DisplayArea* best = nullptr;
  // Starting at 0 means a display wins only with a positive overlap; on a tie the first listed
  // display is kept.
  long long bestArea = 0;
  for (const auto& display : displays) {
    const QRect common = display.OuterBounds.intersected(rect);
    // The product is taken in long long so large rectangles cannot overflow int.
    const long long area = common.isEmpty() ? 0 : static_cast<long long>(common.width()) * common.height();
    if (area > bestArea) {
      bestArea = area;
      best = &display;
    }
  }
  if (best) return *best;
  // With nearest unset, or with no displays at all, nothing is returned.
  if (!nearest || displays.empty()) return std::nullopt;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const auto& display : displays) {
    const double distance = Distance(display.OuterBounds, rect);
    // Strict less-than keeps the first display on equal distances.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = &display;
    }
  }
  // best is set here, because displays is non-empty and any finite distance beats infinity.
  return *best;
}

std::optional<DisplayArea> DisplayAreas::FromWindow(const QWidget& window) {
  // geometry is in device-independent pixels, so it is scaled by the widget's own screen ratio
  // first.
  return FromRect(ToPhysical(window, window.geometry()), true);
}

std::uint32_t DisplayAreas::DpiForWindow(QWidget& window) {
  {
    std::lock_guard guard(stagedLock);
    if (!staged) return Native::GetDpiForWindow(WindowTable::HandleOf(&window));
  }
  // The lock was released above, because FromWindow calls All, which takes the same non-recursive
  // mutex.
  const auto display = FromWindow(window);
  // Nothing is returned only when the staged list is empty; the standard DPI is used then.
  return display ? display->Dpi : ScreenDpi::Standard;
}

std::optional<DisplayArea> DisplayAreas::FromWindow(WindowHandle window) {
  const QWidget* widget = WindowTable::WidgetOf(window);
  if (!widget) return std::nullopt;
  return FromWindow(*widget);
}

std::uint32_t DisplayAreas::DpiForWindow(WindowHandle window) {
  QWidget* widget = WindowTable::WidgetOf(window);
  // A handle without a widget still gets Native's DPI, staged or not.
  return widget ? DpiForWindow(*widget) : Native::GetDpiForWindow(window);
}

QRect DisplayAreas::ToPhysical(const QWidget& window, const QRect& logical) {
  return Scaled(logical, RatioOf(window));
}

QRect DisplayAreas::ToLogical(const QWidget& window, const QRect& physical) {
  // Both directions round, so a round trip can differ by a pixel from where it started.
  return Scaled(physical, 1.0 / RatioOf(window));
}

void DisplayAreas::StageForTests(std::optional<std::vector<DisplayArea>> displays) {
  std::lock_guard guard(stagedLock);
  // Staging nothing makes All read the real screens again.
  staged = std::move(displays);
}

}  // namespace Mossquill
