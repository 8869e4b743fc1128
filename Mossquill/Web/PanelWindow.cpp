#include "Web/PanelWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QStackedLayout>
#include <cmath>
#include <limits>

#include "Base/Settings.h"
#include "Platform/DisplayArea.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/WindowTable.h"
#include "Platform/WindowsNumbers.h"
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

std::string WindowClosingArgs::ToString() const {
  return std::string("WindowClosingArgs { Cancel = ") + (Cancel ? "true" : "false") + " }";
}

PanelWindow::PanelWindow() : QWidget(nullptr, Qt::Tool), webView_(new WebViewControl()) {
  setWindowTitle(QStringLiteral("Mossquill"));
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, Qt::white);
  setPalette(background);

  stack_ = new QStackedLayout(this);
  stack_->setStackingMode(QStackedLayout::StackAll);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->addWidget(webView_);

  handle_ = WindowTable::HandleOf(this);
  PlaceInWorkArea();

  const QString icon = QCoreApplication::applicationDirPath() + QStringLiteral("/Assets/Mossquill.ico");
  if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));

  RestorePlace();
}

PanelWindow::~PanelWindow() = default;

void PanelWindow::PlaceInWorkArea() {
  double scale = DisplayAreas::DpiForWindow(*this) / static_cast<double>(ScreenDpi::Standard);
  if (!(scale > 0)) scale = 1;
  const auto display = DisplayAreas::FromWindow(*this);
  if (!display) return;
  const QRect area = display->WorkArea;
  const std::int32_t width = ToInt32(std::min(MaxWidth * scale, MaxShare * area.width()));
  const std::int32_t height = ToInt32(std::min(MaxHeight * scale, MaxShare * area.height()));
  const std::int32_t x = area.x() + (area.width() - width) / 2;
  const std::int32_t y = area.y() + ToInt32((area.height() - height) * TopShare);
  MoveTo(QRect(x, y, width, height));
}

void PanelWindow::RestorePlace() {
  const auto stored = Settings::Get(PlaceKey);
  if (!stored) return;
  const auto place = PanelPlace::Parse(*stored);
  if (!place || !place->IsUsableSize()) return;
  const QRect rect(place->X, place->Y, place->Width, place->Height);
  if (!DisplayAreas::FromRect(rect, false)) return;
  MoveTo(rect);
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
  MoveTo(QRect(OffscreenPosition, OffscreenPosition, bounds.width(), bounds.height()));
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  show();
  setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void PanelWindow::EndOffscreen() {
  if (!offscreenPlace_) return;
  hide();
  const QRect bounds = ScreenBounds();
  MoveTo(QRect(*offscreenPlace_, bounds.size()));
  offscreenPlace_.reset();
}

QRect PanelWindow::ScreenBounds() const {
  // The place of the window with its frame, the size of what it shows: where a move puts it.
  return DisplayAreas::ToPhysical(*this, QRect(pos(), size()));
}

void PanelWindow::MoveTo(const QRect& physical) {
  const QRect logical = DisplayAreas::ToLogical(*this, physical);
  move(logical.topLeft());
  resize(logical.size());
}

void PanelWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange) return;
  Q_EMIT Activated(isActiveWindow() ? WindowActivationState::CodeActivated
                                    : WindowActivationState::Deactivated);
}

void PanelWindow::closeEvent(QCloseEvent* event) {
  WindowClosingArgs args;
  Q_EMIT Closing(args);
  if (args.Cancel) {
    event->ignore();
  } else {
    event->accept();
  }
}

}  // namespace Mossquill
