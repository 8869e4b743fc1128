#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <qcorotask.h>

#include "Base/AppState.h"
#include "DateTime.h"
#include "Platform/Runtime/Event.h"
#include "Web/Skeleton.h"

class QEvent;

namespace Mossquill {

class AppModel;
enum class AppProperty : std::int32_t;
class DispatcherQueueTimer;
class MarkupView;

// The layer over the panel's page whenever the page is not simply ready: the loading skeleton with a
// running progress line, or a card saying that the network is gone, the page failed or the web view runtime
// is missing, with a live line that counts down to the next retry and up to two buttons. It is its markup's
// view model: every property is computed from the model on each read, and a change is announced for all of
// them at once (an empty name). Visibility properties are true for shown. UI thread only; a markup without
// an element the code needs fails the construction, and a missing animation fails Changed.
class PageOverlay : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool Covering READ Covering NOTIFY CoveringChanged)
  Q_PROPERTY(bool Showing READ Showing NOTIFY ShowingChanged)
  Q_PROPERTY(bool SkeletonVisibility READ SkeletonVisibility NOTIFY SkeletonVisibilityChanged)
  Q_PROPERTY(bool MessageVisibility READ MessageVisibility NOTIFY MessageVisibilityChanged)
  Q_PROPERTY(bool LineRunning READ LineRunning NOTIFY LineRunningChanged)
  Q_PROPERTY(bool LineVisibility READ LineVisibility NOTIFY LineVisibilityChanged)
  Q_PROPERTY(QString Glyph READ Glyph NOTIFY GlyphChanged)
  Q_PROPERTY(QColor GlyphBrush READ GlyphBrush NOTIFY GlyphBrushChanged)
  Q_PROPERTY(QString Title READ Title NOTIFY TitleChanged)
  Q_PROPERTY(QString Line1 READ Line1 NOTIFY Line1Changed)
  Q_PROPERTY(QString Line2 READ Line2 NOTIFY Line2Changed)
  Q_PROPERTY(bool Line2Visibility READ Line2Visibility NOTIFY Line2VisibilityChanged)
  Q_PROPERTY(QString PrimaryText READ PrimaryText NOTIFY PrimaryTextChanged)
  Q_PROPERTY(bool PrimaryVisibility READ PrimaryVisibility NOTIFY PrimaryVisibilityChanged)
  Q_PROPERTY(QString SecondaryText READ SecondaryText NOTIFY SecondaryTextChanged)
  Q_PROPERTY(bool Busy READ Busy NOTIFY BusyChanged)
  Q_PROPERTY(bool NotBusy READ NotBusy NOTIFY NotBusyChanged)
  Q_PROPERTY(bool SecondaryEnabled READ SecondaryEnabled NOTIFY SecondaryEnabledChanged)
  Q_PROPERTY(QVariant SecondsLeft READ SecondsLeftValue NOTIFY SecondsLeftChanged)
  Q_PROPERTY(QString LiveText READ LiveText NOTIFY LiveTextChanged)
  Q_PROPERTY(bool LiveVisibility READ LiveVisibility NOTIFY LiveVisibilityChanged)
  Q_PROPERTY(bool RingActive READ RingActive NOTIFY RingActiveChanged)
  Q_PROPERTY(bool RingVisibility READ RingVisibility NOTIFY RingVisibilityChanged)
  Q_PROPERTY(bool DotVisibility READ DotVisibility NOTIFY DotVisibilityChanged)
  Q_PROPERTY(QString Detail READ Detail NOTIFY DetailChanged)
  Q_PROPERTY(bool DetailVisibility READ DetailVisibility NOTIFY DetailVisibilityChanged)

 public:
  // Now, as a point in time (only the instant is used).
  using Clock = std::function<Core::DateTimeOffset()>;

  static constexpr const char* MarkupAddress = "ms-appx:///UI/PageOverlay.xaml";
  static constexpr const char* DownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";

  // Loads the markup and fills the skeleton; made on the UI thread, whose queue runs the countdown. A null
  // clock reads the system's.
  explicit PageOverlay(AppModel& model, Clock clock = {});
  ~PageOverlay() override;
  PageOverlay(const PageOverlay&) = delete;
  PageOverlay& operator=(const PageOverlay&) = delete;

  AppModel& Model() const { return model_; }
  // The markup: its named elements, and the layer a window lays over its page.
  MarkupView& View() const { return *view_; }

  bool Covering() const;
  bool Showing() const;
  bool SkeletonVisibility() const;
  bool MessageVisibility() const;
  bool LineRunning() const;
  bool LineVisibility() const;
  QString Glyph() const;
  QColor GlyphBrush() const;
  QString Title() const;
  QString Line1() const;
  QString Line2() const;
  bool Line2Visibility() const;
  QString PrimaryText() const;
  bool PrimaryVisibility() const;
  QString SecondaryText() const;
  bool Busy() const;
  bool NotBusy() const;
  bool SecondaryEnabled() const;
  // Whole seconds to the next retry, rounded up; none while nothing is planned or the panel is hidden.
  std::optional<std::int32_t> SecondsLeft() const;
  QVariant SecondsLeftValue() const;
  QString LiveText() const;
  bool LiveVisibility() const;
  bool RingActive() const;
  bool RingVisibility() const;
  bool DotVisibility() const;
  QString Detail() const;
  bool DetailVisibility() const;

  // Refreshes every binding, then runs or stops the animations and the countdown as the model asks.
  void Changed();
  // Begins the named animation of the markup unless it runs, or stops it if it does; a running animation is
  // never begun again.
  void Animate(const QString& key, bool run);
  // Drops the side column when the overlay is narrower than 768 (a width of 0 is not laid out yet: wide).
  void Fit();
  bool CountdownRunning() const;
  const std::set<QString>& RunningAnimations() const { return running_; }
  static Skeleton BuildSkeleton();

  // The card's buttons. Clicks never raise: an error of an action is recorded as one of the UI.
  Q_INVOKABLE void Primary_Click();
  Q_INVOKABLE void Secondary_Click();

  // Announces a change of the named property, or of every one for an empty name.
  void RaisePropertyChanged(const QString& name);
  Event<const QString&> PropertyChanged;

 Q_SIGNALS:
  void CoveringChanged();
  void ShowingChanged();
  void SkeletonVisibilityChanged();
  void MessageVisibilityChanged();
  void LineRunningChanged();
  void LineVisibilityChanged();
  void GlyphChanged();
  void GlyphBrushChanged();
  void TitleChanged();
  void Line1Changed();
  void Line2Changed();
  void Line2VisibilityChanged();
  void PrimaryTextChanged();
  void PrimaryVisibilityChanged();
  void SecondaryTextChanged();
  void BusyChanged();
  void NotBusyChanged();
  void SecondaryEnabledChanged();
  void SecondsLeftChanged();
  void LiveTextChanged();
  void LiveVisibilityChanged();
  void RingActiveChanged();
  void RingVisibilityChanged();
  void DotVisibilityChanged();
  void DetailChanged();
  void DetailVisibilityChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  PageState Page() const;
  void FillSkeleton();
  void OnModelChanged(AppProperty property);
  void OnLoaded();
  void OnUnloaded();
  static QCoro::Task<void> PrimaryStep(PageState page, std::function<void()> tryNow);

  AppModel& model_;
  Clock clock_;
  std::set<QString> running_;
  std::unique_ptr<DispatcherQueueTimer> countdown_;
  Subscription modelListener_;
  bool loaded_ = false;
  std::unique_ptr<MarkupView> view_;  // ends first: its bindings read this object
};

}  // namespace Mossquill
