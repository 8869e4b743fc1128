#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "Platform/Runtime/Event.h"
#include "UI/WindowFrame.h"

namespace Mossquill {

class AppModel;

// The welcome window's view model over the shared model ("ms-appx:///UI/FirstRunView.xaml"): the icon, the
// global shortcut as keycaps, notification permission with the button that fits it, the taskbar settings
// and the button that opens the panel and closes the window. It follows every model change and stops
// listening when it ends, so a closed window is never refreshed. UI thread only; an error of an action slot
// is recorded as an unexpected error of the UI.
class FirstRunView : public QObject {
  Q_OBJECT
  // Read once, when the markup loads.
  Q_PROPERTY(QUrl Icon READ Icon CONSTANT)
  // The keycaps' parts, in order ("Win", "Ctrl", the key's name); each keycap gets its part as a text.
  Q_PROPERTY(QStringList Keys READ Keys NOTIFY KeysChanged)
  Q_PROPERTY(QString NotificationsLine READ NotificationsLine NOTIFY NotificationsLineChanged)
  Q_PROPERTY(bool OnVisibility READ OnVisibility NOTIFY OnVisibilityChanged)
  Q_PROPERTY(bool AskVisibility READ AskVisibility NOTIFY AskVisibilityChanged)
  Q_PROPERTY(bool DeniedVisibility READ DeniedVisibility NOTIFY DeniedVisibilityChanged)

 public:
  static constexpr char MarkupAddress[] = "ms-appx:///UI/FirstRunView.xaml";
  static constexpr char TaskbarSettings[] = "ms-settings:taskbar";

  // model must outlive the view.
  explicit FirstRunView(AppModel& model, QObject* parent = nullptr);
  ~FirstRunView() override;
  FirstRunView(const FirstRunView&) = delete;
  FirstRunView& operator=(const FirstRunView&) = delete;

  // The view as the window chrome takes it: its markup with this view model.
  WindowView View();

  AppModel& Model() const { return model_; }
  // The program's "AppIcon.png" beside it, as found when the view was made; empty when missing.
  QUrl Icon() const { return icon_; }
  QStringList Keys() const { return keys_; }
  QString NotificationsLine() const;
  bool OnVisibility() const;
  bool AskVisibility() const;
  bool DeniedVisibility() const;

  // Rebuilds the keycaps from the model's shortcut, its key named on the current layout.
  void ShowKeys();

  // Raises the change of one property, or of all of them for an empty name.
  void RaisePropertyChanged(const QString& name);
  Event<const QString&> PropertyChanged;

  // Either permission button: the system's notification settings when they were turned off there,
  // otherwise turning notifications on.
  Q_INVOKABLE void Notifications_Click();
  // Opens the panel and closes the welcome window.
  Q_INVOKABLE void Open_Click();
  Q_INVOKABLE void Taskbar_Click();

 Q_SIGNALS:
  void KeysChanged();
  void NotificationsLineChanged();
  void OnVisibilityChanged();
  void AskVisibilityChanged();
  void DeniedVisibilityChanged();

 private:
  AppModel& model_;
  QUrl icon_;
  QStringList keys_;
  Subscription modelListener_;
};

}  // namespace Mossquill
