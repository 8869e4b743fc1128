#include "Web/PanelWindow.h"

#include <QCoreApplication>
#include <cmath>
#include <limits>

#include "Base/AppModel.h"
#include "Base/Settings.h"
#include "Platform/Views/DisplayArea.h"
#include "Platform/Views/MarkupView.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Web/PageOverlay.h"
#include "Web/PanelBand.h"
#include "Web/PanelPlace.h"

namespace Mossquill {

namespace {

constexpr double MaxWidth = 1040;
constexpr double MaxHeight = 720;
constexpr double MaxShare = 0.8;
constexpr double TopShare = 0.4;

// Truncation toward zero, the largest 32-bit integer for anything beyond it.
std::int32_t ToInt32(double value) {
  if (!(value < 2147483648.0)) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483649.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::trunc(value));
}

}  // namespace

PanelWindow::PanelWindow(AppModel& model)
    : model_(model), window_(std::make_unique<AppWindow>()), webView_(std::make_unique<WebViewControl>()) {
  window_->SetTitle(QStringLiteral("Mossquill"));
  window_->SetContent(*webView_);
  // The band lies in the title bar's place from the first showing on.
  window_->SetExtendsContentIntoTitleBar(true);
  window_->SetResizable(true);
  PlaceInWorkArea();
  window_->SetIcon(QCoreApplication::applicationDirPath() + QStringLiteral("/Assets/Mossquill.ico"));
  RestorePlace();
}

PanelWindow::~PanelWindow() = default;

void PanelWindow::LoadLayers() {
  if (layersAsked_) return;
  layersAsked_ = true;
  MarkupView::WhenLoaded({PageOverlay::MarkupAddress, PanelBand::MarkupAddress}, *window_,
                         [this] { MakeLayers(); });
}

PageOverlay& PanelWindow::Overlay() {
  MakeLayers();
  return *overlay_;
}

PanelBand& PanelWindow::Band() {
  MakeLayers();
  return *band_;
}

void PanelWindow::MakeLayers() {
  if (overlay_) return;
  layersAsked_ = true;
  // Over the page and under every layer laid after it (the band).
  overlay_ = std::make_unique<PageOverlay>(model_);
  overlay_->View().PlaceOver(*window_);
  band_ = std::make_unique<PanelBand>(model_);
  // The menu has the keyboard while it is open (Escape closes it); then the page has it back, unless the
  // press that closed the menu gave it to what it pressed.
  menuClosed_ = band_->MenuClosed.Add([this] {
    if (band_->View().HasKeyboard()) FocusPage();
  });
  // Attached before it lies on the window, so the regions are first worked out when it is shown.
  band_->Attach(*window_);
  band_->View().PlaceAtTop(*window_);
  // Laid on a window already shown, they show with it.
  if (window_->IsVisible()) overlay_->View().SetVisible(true);
}

void PanelWindow::FocusPage() {
  webView_->Focus();
}

void PanelWindow::CloseMenu() {
  if (band_) band_->CloseMenu();
}

void PanelWindow::PlaceInWorkArea() {
  double scale = DisplayAreas::DpiForWindow(Handle()) / static_cast<double>(ScreenDpi::Standard);
  if (!(scale > 0)) scale = 1;
  const auto display = DisplayAreas::FromWindow(Handle());
  if (!display) return;
  const QRect area = display->WorkArea;
  const std::int32_t width = ToInt32(std::min(MaxWidth * scale, MaxShare * area.width()));
  const std::int32_t height = ToInt32(std::min(MaxHeight * scale, MaxShare * area.height()));
  const std::int32_t x = area.x() + (area.width() - width) / 2;
  const std::int32_t y = area.y() + ToInt32((area.height() - height) * TopShare);
  window_->MoveAndResize(QRect(x, y, width, height));
}

void PanelWindow::RestorePlace() {
  const auto stored = Settings::Get(PlaceKey);
  if (!stored) return;
  const auto place = PanelPlace::Parse(*stored);
  if (!place || !place->IsUsableSize()) return;
  const QRect rect(place->X, place->Y, place->Width, place->Height);
  if (!DisplayAreas::FromRect(rect, false)) return;
  window_->MoveAndResize(rect);
}

void PanelWindow::SavePlace() {
  const QRect bounds = ScreenBounds();
  // An off-screen place (-32000) never becomes the place to come back to.
  if (bounds.width() <= 0 || bounds.height() <= 0 || bounds.x() < -9999) return;
  Settings::Set(PlaceKey, PanelPlace{bounds.x(), bounds.y(), bounds.width(), bounds.height()}.Format());
}

void PanelWindow::StartOffscreen() {
  // A second start keeps the place the first one left.
  if (!offscreenPlace_) offscreenPlace_ = ScreenBounds().topLeft();
  const QRect bounds = ScreenBounds();
  window_->MoveAndResize(QRect(OffscreenPosition, OffscreenPosition, bounds.width(), bounds.height()));
  window_->Show(false);
}

void PanelWindow::EndOffscreen() {
  if (!offscreenPlace_) return;
  window_->Hide();
  const QRect bounds = ScreenBounds();
  window_->MoveAndResize(QRect(*offscreenPlace_, bounds.size()));
  offscreenPlace_.reset();
}

}  // namespace Mossquill
