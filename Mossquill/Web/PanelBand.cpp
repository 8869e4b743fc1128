#include "Web/PanelBand.h"

#include <QVariant>
#include <cmath>
#include <limits>

#include "Base/AppModel.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/CaptionPalette.h"
#include "Platform/Views/MarkupView.h"
#include "Platform/Views/SlotGuard.h"

namespace Mossquill {

namespace {

// The dark ink #16181B, faint.
QColor KeepOpenColor() {
  return QColor(22, 24, 27, 23);
}

std::int32_t RoundToInt32(double value) {
  const double rounded = std::nearbyint(value);  // the default mode rounds halves to even
  if (!(rounded < 2147483648.0)) return std::numeric_limits<std::int32_t>::max();
  if (rounded < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

void Invoke(const AppActions::Action& action) {
  if (action) action();
}

}  // namespace

PanelBand::PanelBand(AppModel& model) : model_(model) {
  InitializeComponent();
  modelListener_ = model_.PropertyChanged.Add([this](AppProperty property) {
    if (property == AppProperty::KeepOpen) RaisePropertyChanged(QString());
  });
  connect(view_.get(), &MarkupView::SizeChanged, this, &PanelBand::UpdateRegions);
  connect(view_.get(), &MarkupView::Loaded, this, &PanelBand::UpdateRegions);
  // A menu left open would greet the next showing of the panel.
  connect(view_.get(), &MarkupView::Hidden, this, &PanelBand::CloseMenu);
}

PanelBand::~PanelBand() = default;

void PanelBand::InitializeComponent() {
  if (view_) return;
  view_ = std::make_unique<MarkupView>(MarkupAddress, this);
}

QString PanelBand::PinGlyph() const {
  return QString(QChar(model_.KeepOpen() ? PinnedGlyph : UnpinnedGlyph));
}

QColor PanelBand::KeepOpenBackground() const {
  return model_.KeepOpen() ? KeepOpenColor() : QColor(Qt::transparent);
}

void PanelBand::RaisePropertyChanged(const QString& name) {
  if (name.isEmpty() || name == QStringLiteral("PinGlyph")) Q_EMIT PinGlyphChanged();
  if (name.isEmpty() || name == QStringLiteral("KeepOpenBackground")) Q_EMIT KeepOpenBackgroundChanged();
  PropertyChanged.Raise(name);
}

void PanelBand::Attach(AppWindow& window) {
  window_ = &window;
  window.SetExtendsContentIntoTitleBar(true);
  window.SetTitleBar(view_->Find(DragAreaName));
  window.TitleBar().SetPreferredHeightOption(TitleBarHeightOption::Standard);
  // Light captions over the band whatever the desktop's theme.
  CaptionPalette::Paint(window.TitleBar(), ElementTheme::Light);
  UpdateRegions();
  // The menu is dismissed as a flyout is: by a press outside it, in the page as anywhere else, or by the
  // user turning to another window.
  connect(&window, &AppWindow::PointerPressed, this, [this](QPointF point) { OnWindowPressed(point); });
  connect(&window, &AppWindow::Activated, this, [this](WindowActivationState state) {
    if (state == WindowActivationState::Deactivated) SlotGuard::Run([&] { CloseMenu(); });
  });
}

void PanelBand::OnWindowPressed(QPointF point) {
  SlotGuard::Run([&] {
    if (!MenuOpen()) return;
    // A press on the menu button goes on to close the menu itself, as its click toggles it.
    if (view_->BoundsOf(MenuName).contains(point) || view_->BoundsOf(MenuButtonName).contains(point)) return;
    CloseMenu();
  });
}

std::optional<double> PanelBand::MarginFor(std::int32_t inset, double scale, double current) {
  const double margin = inset / scale;
  if (margin > 0 && std::abs(current - margin) > 0.5) return margin;
  return std::nullopt;
}

QRect PanelBand::ToPhysical(const QRectF& bounds, double scale) {
  return QRect(RoundToInt32(bounds.x() * scale), RoundToInt32(bounds.y() * scale),
               RoundToInt32(bounds.width() * scale), RoundToInt32(bounds.height() * scale));
}

void PanelBand::UpdateRegions() {
  if (!window_ || !view_->IsPlaced()) return;
  const double scale = window_->RasterizationScale();
  QObject* row = view_->Find(ButtonRowName);
  const double current = row->property("marginRight").toDouble();
  if (const auto margin = MarginFor(window_->TitleBar().RightInset(), scale, current))
    row->setProperty("marginRight", *margin);
  const QRect through = ToPhysical(view_->BoundsOf(ButtonRowName), scale);
  window_->SetRegionRects(NonClientRegionKind::Passthrough, {through});
}

bool PanelBand::MenuOpen() const {
  return view_->Find(MenuName)->property("visible").toBool();
}

void PanelBand::CloseMenu() {
  view_->Find(MenuName)->setProperty("visible", false);
}

void PanelBand::Menu_Opened() {
  SlotGuard::Run([&] { view_->FocusRoot(); });
}

void PanelBand::Menu_Closed() {
  SlotGuard::Run([&] { MenuClosed.Raise(); });
}

void PanelBand::KeepOpen_Click() {
  SlotGuard::Run([&] { model_.SetKeepOpen(!model_.KeepOpen()); });
}

void PanelBand::Reload_Click() {
  SlotGuard::Run([&] { Invoke(model_.Actions().Reload); });
}

void PanelBand::OpenInBrowser_Click() {
  SlotGuard::Run([&] { Invoke(model_.Actions().OpenInBrowser); });
}

void PanelBand::Settings_Click() {
  SlotGuard::Run([&] { Invoke(model_.Actions().ShowSettings); });
}

void PanelBand::Quit_Click() {
  SlotGuard::Run([&] { Invoke(model_.Actions().Quit); });
}

}  // namespace Mossquill
