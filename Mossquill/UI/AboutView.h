#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <string>

#include "Platform/Runtime/Event.h"
#include "UI/WindowFrame.h"

namespace Mossquill {

class AppModel;

// The About window's view model over the shared model: the icon, the version, the self-update's state in
// one line, a ring while something is under way and one action link ("ms-appx:///UI/AboutView.xaml"). It
// follows only the model's "Update" and stops listening when it ends, so a closed window is never
// refreshed. UI thread only; an error of an action slot is recorded as an unexpected error of the UI.
class AboutView : public QObject {
  Q_OBJECT
  // Read once, when the markup loads.
  Q_PROPERTY(QUrl Icon READ Icon CONSTANT)
  Q_PROPERTY(QString VersionLine READ VersionLine CONSTANT)
  Q_PROPERTY(QString StateLine READ StateLine NOTIFY StateLineChanged)
  Q_PROPERTY(bool PlainVisibility READ PlainVisibility NOTIFY PlainVisibilityChanged)
  Q_PROPERTY(bool OkVisibility READ OkVisibility NOTIFY OkVisibilityChanged)
  Q_PROPERTY(bool FailedVisibility READ FailedVisibility NOTIFY FailedVisibilityChanged)
  Q_PROPERTY(bool Working READ Working NOTIFY WorkingChanged)
  Q_PROPERTY(bool WorkingVisibility READ WorkingVisibility NOTIFY WorkingVisibilityChanged)
  Q_PROPERTY(QString ActionText READ ActionText NOTIFY ActionTextChanged)
  Q_PROPERTY(bool ActionVisibility READ ActionVisibility NOTIFY ActionVisibilityChanged)

 public:
  static constexpr char MarkupAddress[] = "ms-appx:///UI/AboutView.xaml";

  // model must outlive the view.
  explicit AboutView(AppModel& model, QObject* parent = nullptr);
  ~AboutView() override;
  AboutView(const AboutView&) = delete;
  AboutView& operator=(const AboutView&) = delete;

  // The view as the window chrome takes it: its markup with this view model.
  WindowView View();

  AppModel& Model() const { return model_; }
  // The program's "AppIcon.png" beside it, as found when the view was made; empty when missing.
  QUrl Icon() const { return icon_; }
  // The coming version, "" when the updater names none.
  QString NewVersion() const;
  QString VersionLine() const;
  QString StateLine() const;
  bool PlainVisibility() const;
  bool OkVisibility() const;
  bool FailedVisibility() const;
  bool Working() const;
  bool WorkingVisibility() const { return Working(); }
  QString ActionText() const;
  bool ActionVisibility() const { return !ActionText().isEmpty(); }

  // Raises the change of one property, or of all of them for an empty name.
  void RaisePropertyChanged(const QString& name);
  Event<const QString&> PropertyChanged;

  // The action link: restart to update when one is ready, the download page when the update is manual,
  // otherwise a check for updates.
  Q_INVOKABLE void Action_Click();

 Q_SIGNALS:
  void StateLineChanged();
  void PlainVisibilityChanged();
  void OkVisibilityChanged();
  void FailedVisibilityChanged();
  void WorkingChanged();
  void WorkingVisibilityChanged();
  void ActionTextChanged();
  void ActionVisibilityChanged();

 private:
  AppModel& model_;
  QUrl icon_;
  Subscription modelListener_;
};

}  // namespace Mossquill
