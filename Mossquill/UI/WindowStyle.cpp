/*
 * Dresses small windows. Apply makes a Dressing parented to the window, whose frame loads the
 * markup, and records the view model in a process-wide map so that Close can find the window
 * later. The window starts at a provisional height, centred. Once the view reports a desired
 * height, Fit resizes the client to that height plus the title strip, capped by the work area.
 * Paint recolours the caption buttons on load and whenever the markup's theme changes.
 */
#include "UI/WindowStyle.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <map>

#include "Platform/Views/AppWindow.h"
#include "Platform/Views/CaptionPalette.h"
#include "Platform/Views/DisplayArea.h"
#include "Platform/Views/MarkupView.h"

namespace Mossquill {

namespace {

// Halves to even: the default rounding mode.
std::int32_t Round(double value) {
  return static_cast<std::int32_t>(std::nearbyint(value));
}

// Weak both ways: an entry neither keeps the view nor the window alive, and a gone one is skipped.
std::map<const QObject*, QPointer<AppWindow>>& Dressed() {
  static std::map<const QObject*, QPointer<AppWindow>> dressed;
  return dressed;
}

// One dressed window: its frame, the width asked for, and whether it was fitted yet.
class Dressing : public QObject {
 public:
  // Being parented to the window, the dressing, its frame and the connections that use it as
  // context are deleted by Qt together with the window.
  Dressing(AppWindow& window, double width) : QObject(&window), window_(window), width_(width) {}

  WindowFrame Frame;

  void Fit() {
    MarkupView& markup = Frame.Markup();
    // Fit returns quietly until the markup is placed, the view has a positive height and a display
    // is known; a later height change or load retries it.
    if (!markup.IsPlaced()) return;
    const double desired = Frame.ViewPart().DesiredHeight();
    if (desired <= 0) return;
    const double scale = window_.RasterizationScale();
    const auto display = DisplayAreas::FromWindow(window_.Handle());
    if (!display) return;
    // A desired height of 400.2 gives 401 + 32 = 433; a 1040-pixel work area at scale 1.25 caps it
    // at 1040 / 1.25 * 0.9 = 748.8, so 433 stands.
    const double height = std::min(std::ceil(desired) + WindowStyle::TitleStripHeight,
                                   display->WorkArea.height() / scale * WindowStyle::MaxWorkShare);
    const QSize target(Round(scale * width_), Round(scale * height));
    // Resizes only on a difference, so a repeated notice of the same height does nothing.
    if (window_.ClientSize() != target) window_.ResizeClient(target);
    // Centres only on the first fit; later fits keep the window's position.
    if (!fitted_) {
      fitted_ = true;
      WindowStyle::Center(window_);
    }
  }

  void Paint() { WindowStyle::Paint(window_.TitleBar(), Frame.Markup().Theme().Actual()); }

 private:
  AppWindow& window_;
  double width_;
  bool fitted_ = false;
};

}  // namespace

WindowFrame& WindowStyle::Apply(AppWindow& window, const QString& title, const WindowView& view, double width,
                                bool resizable) {
  auto* dressing = new Dressing(window, width);
  WindowFrame& frame = dressing->Frame;
  frame.SetTitle(title);
  frame.SetView(view);
  frame.InitializeComponent();

  auto& dressed = Dressed();
  // Entries whose window is gone are dropped before adding, so the map does not grow with closed
  // windows.
  std::erase_if(dressed, [](const auto& entry) { return entry.second.isNull(); });
  // A later Apply with the same model replaces the entry, and a null model is stored under nullptr
  // like any other key.
  dressed[view.Model] = &window;
  if (view.Model) {
    // The handler erases the entry only while it still points to this window, so a model dressed
    // again elsewhere keeps its newer entry. Using the window as the context drops the handler
    // when the window goes.
    QObject::connect(view.Model, &QObject::destroyed, &window, [model = view.Model, target = &window] {
      auto found = Dressed().find(model);
      if (found != Dressed().end() && found->second == target) Dressed().erase(found);
    });
  }

  window.SetTitle(title);
  frame.Markup().PlaceAsContent(window);
  // Content extends into the title bar and the frame's drag area becomes the caption, so the drawn
  // title strip moves the window.
  window.SetExtendsContentIntoTitleBar(true);
  window.SetTitleBar(frame.DragArea());
  window.SetResizable(resizable);
  window.TitleBar().SetPreferredHeightOption(TitleBarHeightOption::Standard);

  const QString icon = QCoreApplication::applicationDirPath() + QStringLiteral("/Assets/Mossquill.ico");
  if (QFileInfo::exists(icon)) window.SetIcon(icon);

  double scale = DisplayAreas::DpiForWindow(window.Handle()) / static_cast<double>(ScreenDpi::Standard);
  // The scale is the DPI over the standard DPI, so 144 gives 1.5. A zero or NaN result fails the
  // positive test and falls back to 1.
  if (!(scale > 0)) scale = 1;
  // ProvisionalHeight holds until Fit learns the view's height.
  window.ResizeClient(QSize(Round(scale * width), Round(scale * ProvisionalHeight)));
  Center(window);

  QObject::connect(&frame.ViewPart(), &MarkupPart::DesiredHeightChanged, dressing,
                   [dressing] { dressing->Fit(); });
  QObject::connect(&frame.Markup(), &MarkupView::Loaded, dressing, [dressing] {
    dressing->Paint();
    // On load the handler sets the caption colours, moves focus into the markup, then fits, now
    // that the markup is placed.
    dressing->Frame.Markup().FocusRoot();
    dressing->Fit();
  });
  QObject::connect(&frame.Markup().Theme(), &ThemeScope::ActualChanged, dressing,
                   [dressing](ElementTheme) { dressing->Paint(); });
  // Paints at once so the caption has colours before the markup loads.
  dressing->Paint();
  return frame;
}

void WindowStyle::Close(const QObject* viewModel) {
  auto& dressed = Dressed();
  const auto found = dressed.find(viewModel);
  if (found == dressed.end()) return;
  // The QPointer is null once the window is gone; the stale entry then stays until the next Apply
  // drops it.
  if (found->second) found->second->Close();
}

void WindowStyle::Center(AppWindow& window) {
  const auto display = DisplayAreas::FromWindow(window.Handle());
  if (!display) return;
  const QRect work = display->WorkArea;
  const QRect outer = window.Bounds();
  const int x = work.x() + (work.width() - outer.width()) / 2;
  // A work area 1000 high and a window 500 high leave 500 free, so y = work.y() + trunc(500 * 0.4)
  // = +200. A window taller than the work area gets a negative offset.
  const int y = work.y() + static_cast<int>(std::trunc((work.height() - outer.height()) * TopShare));
  window.Move(QPoint(x, y));
}

void WindowStyle::Paint(AppWindowTitleBar& titleBar, ElementTheme theme) {
  CaptionPalette::Paint(titleBar, theme);
}

}  // namespace Mossquill
