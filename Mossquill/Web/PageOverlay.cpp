#include "Web/PageOverlay.h"

#include <QEvent>
#include <QMetaObject>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "Base/AppModel.h"
#include "Base/Reporter.h"
#include "BuildConfig.h"
#include "Platform/Activation/Launcher.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/DispatcherQueueTimer.h"
#include "Platform/Runtime/Faults.h"
#include "Platform/Runtime/Tasks.h"
#include "Platform/Views/MarkupView.h"
#include "Platform/Views/SlotGuard.h"

namespace Mossquill {

namespace {

constexpr char16_t OfflineGlyph = 0xF384;
constexpr char16_t NoWebViewGlyph = 0xE774;
constexpr char16_t ErrorGlyph = 0xE783;
constexpr std::int64_t TicksPerSecond = 10'000'000;

// The model's properties the overlay shows; any other change leaves it as it is.
bool Watched(AppProperty property) {
  switch (property) {
    case AppProperty::Page:
    case AppProperty::Online:
    case AppProperty::Reloading:
    case AppProperty::NextRetry:
    case AppProperty::LoadError:
    case AppProperty::WindowVisible:
    case AppProperty::FailureMessage:
      return true;
    default:
      return false;
  }
}

DispatcherQueue& UiQueue() {
  auto* queue = DispatcherQueue::GetForCurrentThread();
  if (!queue) throw std::logic_error("the page overlay is made on the UI thread");
  return *queue;
}

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

PageOverlay::PageOverlay(AppModel& model, Clock clock) : model_(model), clock_(std::move(clock)) {
  view_ = std::make_unique<MarkupView>(MarkupAddress, this);
  FillSkeleton();
  countdown_ = UiQueue().CreateTimer();
  countdown_->SetInterval(std::chrono::seconds(1));
  countdown_->SetRepeating(true);
  countdown_->OnTick([this] { Changed(); });
  modelListener_ = model_.PropertyChanged.Add([this](AppProperty property) { OnModelChanged(property); });
  // The widget's showing, size and leaving its window are the view's loaded, size-changed and unloaded.
  view_->Widget()->installEventFilter(this);
  // Where the page shows through, the page takes the clicks.
  connect(this, &PageOverlay::CoveringChanged, this, [this] { view_->SetPassThrough(!Covering()); });
  view_->SetPassThrough(!Covering());
}

PageOverlay::~PageOverlay() {
  countdown_->Stop();
  // The widget may have ended with a window it was laid on.
  if (QObject* widget = view_->Widget()) widget->removeEventFilter(this);
  view_.reset();
}

PageState PageOverlay::Page() const {
  return model_.Page();
}

bool PageOverlay::Covering() const {
  return Page() != PageState::Ready;
}

bool PageOverlay::Showing() const {
  const PageState page = Page();
  return page == PageState::Offline || page == PageState::Failed || page == PageState::NoWebView;
}

bool PageOverlay::SkeletonVisibility() const {
  return Page() == PageState::Loading;
}

bool PageOverlay::MessageVisibility() const {
  return Showing();
}

bool PageOverlay::LineRunning() const {
  const PageState page = Page();
  return page == PageState::Loading || (page == PageState::Ready && model_.Reloading());
}

bool PageOverlay::LineVisibility() const {
  return LineRunning();
}

QString PageOverlay::Glyph() const {
  switch (Page()) {
    case PageState::Offline:
      return QString(QChar(OfflineGlyph));
    case PageState::NoWebView:
      return QString(QChar(NoWebViewGlyph));
    default:
      return QString(QChar(ErrorGlyph));
  }
}

QColor PageOverlay::GlyphBrush() const {
  return Page() == PageState::Failed ? QColor(196, 43, 28) : QColor(94, 90, 82);
}

QString PageOverlay::Title() const {
  switch (Page()) {
    case PageState::Offline:
      return QStringLiteral("You’re offline");
    case PageState::NoWebView:
      return QStringLiteral("Mossquill needs Microsoft Edge WebView2");
    default:
      return QStringLiteral("Mossquill didn’t load");
  }
}

QString PageOverlay::Line1() const {
  switch (Page()) {
    case PageState::Offline:
      return QStringLiteral("Mossquill needs an internet connection to show your mail.");
    case PageState::NoWebView:
      return QStringLiteral(
          "It’s part of Windows, but it’s missing on this PC. Install it from Microsoft, then open Mossquill "
          "again.");
    default:
      if (const auto& message = model_.FailureMessage()) return FromUtf8(*message);
      return QString::fromUtf8(Core::BuildConfig::WebDomain) +
             QStringLiteral(
                 " didn’t answer. It may be down for a moment, or something on this network is blocking it.");
  }
}

QString PageOverlay::Line2() const {
  if (Page() == PageState::Offline)
    return QStringLiteral("Your inbox opens by itself once your PC is back online.");
  return QString();
}

bool PageOverlay::Line2Visibility() const {
  return !Line2().isEmpty();
}

QString PageOverlay::PrimaryText() const {
  return Page() == PageState::NoWebView ? QStringLiteral("Get WebView2 from Microsoft")
                                        : QStringLiteral("Try again");
}

bool PageOverlay::PrimaryVisibility() const {
  const PageState page = Page();
  return page == PageState::Failed || page == PageState::NoWebView;
}

QString PageOverlay::SecondaryText() const {
  switch (Page()) {
    case PageState::Offline:
      return QStringLiteral("Try again");
    case PageState::NoWebView:
      return QStringLiteral("Quit Mossquill");
    default:
      return QStringLiteral("Open in browser");
  }
}

bool PageOverlay::Busy() const {
  return model_.Reloading() || (Page() == PageState::Offline && model_.Online());
}

bool PageOverlay::NotBusy() const {
  return !Busy();
}

bool PageOverlay::SecondaryEnabled() const {
  return Page() != PageState::Offline || !Busy();
}

std::optional<std::int32_t> PageOverlay::SecondsLeft() const {
  const auto& next = model_.NextRetry();
  if (!next || !model_.WindowVisible()) return std::nullopt;
  const Core::DateTimeOffset now = clock_ ? clock_() : Core::DateTimeOffset::UtcNow();
  const std::int64_t ticks = next->UtcTicks() - now.UtcTicks();
  if (ticks <= 0) return 0;
  const std::int64_t seconds = ticks / TicksPerSecond + (ticks % TicksPerSecond != 0 ? 1 : 0);
  return static_cast<std::int32_t>(std::min<std::int64_t>(seconds, std::numeric_limits<std::int32_t>::max()));
}

QVariant PageOverlay::SecondsLeftValue() const {
  const auto seconds = SecondsLeft();
  return seconds ? QVariant(*seconds) : QVariant();
}

QString PageOverlay::LiveText() const {
  const QString trying = QStringLiteral("Trying again…");
  switch (Page()) {
    case PageState::Offline:
      if (model_.Online()) return QStringLiteral("Back online. Opening your inbox…");
      if (model_.Reloading()) return trying;
      return QStringLiteral("Waiting for a connection");
    case PageState::Failed: {
      if (model_.Reloading()) return trying;
      const auto seconds = SecondsLeft();
      if (!seconds) return QString();
      if (*seconds == 0) return trying;
      if (*seconds < 60) return QStringLiteral("Trying again in %1 s").arg(*seconds);
      const std::int64_t minutes = (static_cast<std::int64_t>(*seconds) + 59) / 60;
      return QStringLiteral("Trying again in %1 min").arg(minutes);
    }
    default:
      return QString();
  }
}

bool PageOverlay::LiveVisibility() const {
  return !LiveText().isEmpty() && Page() != PageState::NoWebView;
}

bool PageOverlay::RingActive() const {
  return Busy() || (Page() == PageState::Failed && SecondsLeft() == 0);
}

bool PageOverlay::RingVisibility() const {
  return RingActive();
}

bool PageOverlay::DotVisibility() const {
  return Page() == PageState::Offline && !RingActive();
}

QString PageOverlay::Detail() const {
  if (Page() != PageState::Failed) return QString();
  const auto& error = model_.LoadError();
  return error ? FromUtf8(*error) : QString();
}

bool PageOverlay::DetailVisibility() const {
  return !Detail().isEmpty();
}

void PageOverlay::RaisePropertyChanged(const QString& name) {
  // Each property's own signal, so a binding re-reads only what it shows.
  static const std::pair<const char*, void (PageOverlay::*)()> signals[] = {
      {"Covering", &PageOverlay::CoveringChanged},
      {"Showing", &PageOverlay::ShowingChanged},
      {"SkeletonVisibility", &PageOverlay::SkeletonVisibilityChanged},
      {"MessageVisibility", &PageOverlay::MessageVisibilityChanged},
      {"LineRunning", &PageOverlay::LineRunningChanged},
      {"LineVisibility", &PageOverlay::LineVisibilityChanged},
      {"Glyph", &PageOverlay::GlyphChanged},
      {"GlyphBrush", &PageOverlay::GlyphBrushChanged},
      {"Title", &PageOverlay::TitleChanged},
      {"Line1", &PageOverlay::Line1Changed},
      {"Line2", &PageOverlay::Line2Changed},
      {"Line2Visibility", &PageOverlay::Line2VisibilityChanged},
      {"PrimaryText", &PageOverlay::PrimaryTextChanged},
      {"PrimaryVisibility", &PageOverlay::PrimaryVisibilityChanged},
      {"SecondaryText", &PageOverlay::SecondaryTextChanged},
      {"Busy", &PageOverlay::BusyChanged},
      {"NotBusy", &PageOverlay::NotBusyChanged},
      {"SecondaryEnabled", &PageOverlay::SecondaryEnabledChanged},
      {"SecondsLeft", &PageOverlay::SecondsLeftChanged},
      {"LiveText", &PageOverlay::LiveTextChanged},
      {"LiveVisibility", &PageOverlay::LiveVisibilityChanged},
      {"RingActive", &PageOverlay::RingActiveChanged},
      {"RingVisibility", &PageOverlay::RingVisibilityChanged},
      {"DotVisibility", &PageOverlay::DotVisibilityChanged},
      {"Detail", &PageOverlay::DetailChanged},
      {"DetailVisibility", &PageOverlay::DetailVisibilityChanged},
  };
  for (const auto& [property, signal] : signals)
    if (name.isEmpty() || name == QLatin1String(property)) (this->*signal)();
  PropertyChanged.Raise(name);
}

void PageOverlay::Changed() {
  RaisePropertyChanged(QString());
  const PageState page = Page();
  Animate(QStringLiteral("Shimmer"), page == PageState::Loading);
  Animate(QStringLiteral("Pulse"), page == PageState::Offline && !RingActive() && model_.WindowVisible());
  const bool countdown =
      page == PageState::Failed && model_.NextRetry() && model_.WindowVisible() && !model_.Reloading();
  if (countdown && !countdown_->IsRunning()) {
    countdown_->Start();
  } else if (!countdown && countdown_->IsRunning()) {
    countdown_->Stop();
  }
}

void PageOverlay::Animate(const QString& key, bool run) {
  QObject* animation = view_->Find(key);
  const bool running = running_.count(key) != 0;
  if (run && !running) {
    // Beginning runs an animation from its start, so it is begun only when it is not running.
    QMetaObject::invokeMethod(animation, "restart");
    running_.insert(key);
  } else if (!run && running) {
    QMetaObject::invokeMethod(animation, "stop");
    running_.erase(key);
  }
}

bool PageOverlay::CountdownRunning() const {
  return countdown_->IsRunning();
}

Skeleton PageOverlay::BuildSkeleton() {
  return Skeleton::Build();
}

void PageOverlay::FillSkeleton() {
  const Skeleton skeleton = BuildSkeleton();
  view_->Find(QStringLiteral("SidePanel"))->setProperty("shapes", Skeleton::ToVariant(skeleton.Side));
  QObject* main = view_->Find(QStringLiteral("MainPanel"));
  main->setProperty("heading", Skeleton::ToVariant(std::vector<SkeletonShape>{skeleton.Heading}));
  main->setProperty("rows", Skeleton::ToVariant(skeleton.Rows));
  view_->Find(QStringLiteral("SideColumn"));
  view_->Find(QStringLiteral("SideBorder"));
}

void PageOverlay::Fit() {
  const int width = view_->Size().width();
  const bool narrow = width > 0 && width < Skeleton::NarrowBelow;
  view_->Find(QStringLiteral("SideBorder"))->setProperty("visible", !narrow);
  view_->Find(QStringLiteral("SideColumn"))->setProperty("width", narrow ? 0.0 : Skeleton::SideColumnWidth);
}

void PageOverlay::OnModelChanged(AppProperty property) {
  if (Watched(property)) Changed();
}

void PageOverlay::OnLoaded() {
  loaded_ = true;
  Changed();
}

void PageOverlay::OnUnloaded() {
  loaded_ = false;
  countdown_->Stop();
  Animate(QStringLiteral("Shimmer"), false);
  Animate(QStringLiteral("Pulse"), false);
}

bool PageOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (!view_ || watched != view_->Widget()) return QObject::eventFilter(watched, event);
  try {
    switch (event->type()) {
      case QEvent::Show:
        if (!loaded_) OnLoaded();
        break;
      case QEvent::Resize:
        Fit();
        break;
      case QEvent::ParentChange:
        if (loaded_ && watched->parent() == nullptr) OnUnloaded();
        break;
      default:
        break;
    }
  } catch (...) {
    Faults::UnhandledUiError(std::current_exception());
  }
  return QObject::eventFilter(watched, event);
}

void PageOverlay::Primary_Click() {
  SlotGuard::Run([this] { Tasks::Forget(PrimaryStep(Page(), model_.Actions().TryNow)); });
}

QCoro::Task<void> PageOverlay::PrimaryStep(PageState page, std::function<void()> tryNow) {
  if (page != PageState::NoWebView) {
    tryNow();
    co_return;
  }
  Reporter::Shared().Step("webview2 download opened");
  co_await Launcher::LaunchUriAsync(DownloadPage);
}

void PageOverlay::Secondary_Click() {
  SlotGuard::Run([this] {
    AppActions& actions = model_.Actions();
    switch (Page()) {
      case PageState::Offline:
        actions.TryNow();
        break;
      case PageState::NoWebView:
        actions.Quit();
        break;
      default:
        actions.OpenInBrowser();
        break;
    }
  });
}

}  // namespace Mossquill
