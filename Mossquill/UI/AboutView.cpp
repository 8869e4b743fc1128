/*
 * Presents the model's update state to the About markup as Qt properties. Each state property is
 * computed on read from model_.Update() and nothing is cached. A change to the model's Update
 * property re-emits every change signal at once through RaisePropertyChanged with an empty name.
 * The plain, ok and failed lines split the states so that at most one of them shows, and the
 * action link's text comes from UpdateButton.
 */
#include "UI/AboutView.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <exception>

#include "Base/AppModel.h"
#include "Base/Reporter.h"
#include "Platform/Views/Markup.h"
#include "Platform/Views/SlotGuard.h"
#include "UI/UpdateButton.h"

namespace Mossquill {

namespace {

QUrl ProgramIcon() {
  const QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/Assets/AppIcon.png");
  // Checked once, at construction; gives an empty QUrl when the file is absent.
  return QFileInfo::exists(file) ? QUrl::fromLocalFile(file) : QUrl();
}

}  // namespace

AboutView::AboutView(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), icon_(ProgramIcon()) {
  modelListener_ = model_.PropertyChanged.Add([this](AppProperty property) {
    // Other model properties are ignored; the empty name refreshes every bound property.
    if (property == AppProperty::Update) RaisePropertyChanged(QString());
  });
}

AboutView::~AboutView() = default;

WindowView AboutView::View() {
  return {Markup::Resolve(MarkupAddress), this};
}

QString AboutView::NewVersion() const {
  // An update with no version gives an empty string, which StateLine's Manual case checks.
  return QString::fromStdString(model_.Update().Version.value_or(std::string()));
}

QString AboutView::VersionLine() const {
  return QStringLiteral("Version ") + QString::fromStdString(AppModel::VersionText());
}

QString AboutView::StateLine() const {
  const QString v = NewVersion();
  // Example: Downloading with version 2.0 reads "Downloading version 2.0…". Idle, or a value no
  // case matches, gives an empty line.
  switch (model_.Update().Kind) {
    case UpdateKind::Checking:
      return QStringLiteral("Checking for updates…");
    case UpdateKind::UpToDate:
      return QStringLiteral("✓ Up to date");
    case UpdateKind::Downloading:
      return QStringLiteral("Downloading version ") + v + QStringLiteral("…");
    case UpdateKind::Ready:
      return QStringLiteral("Version ") + v + QStringLiteral(" is ready.");
    case UpdateKind::Installing:
      return QStringLiteral("Installing version ") + v + QStringLiteral("…");
    case UpdateKind::Manual:
      // A copy that cannot install updates learns of none in particular: the line then names no version.
      if (v.isEmpty()) return QStringLiteral("A new version is out.");
      return QStringLiteral("Version ") + v + QStringLiteral(" is out.");
    case UpdateKind::Failed:
      return QStringLiteral("The update didn’t install.");
    case UpdateKind::Store:
      return QStringLiteral("Updates come from the Microsoft Store.");
    case UpdateKind::Idle:
      break;
  }
  return QString();
}

bool AboutView::PlainVisibility() const {
  const UpdateKind kind = model_.Update().Kind;
  // UpToDate and Failed have their own lines, and an empty state line (Idle) hides the plain one.
  // So at most one of the three lines shows.
  return kind != UpdateKind::UpToDate && kind != UpdateKind::Failed && !StateLine().isEmpty();
}

bool AboutView::OkVisibility() const {
  return model_.Update().Kind == UpdateKind::UpToDate;
}

bool AboutView::FailedVisibility() const {
  return model_.Update().Kind == UpdateKind::Failed;
}

bool AboutView::Working() const {
  const UpdateKind kind = model_.Update().Kind;
  // Only these states, with work under way, show the ring.
  return kind == UpdateKind::Checking || kind == UpdateKind::Downloading || kind == UpdateKind::Installing;
}

QString AboutView::ActionText() const {
  // An empty text hides the link through ActionVisibility.
  return UpdateButton::Text(model_.Update().Kind);
}

void AboutView::RaisePropertyChanged(const QString& name) {
  // An empty name matches every property. An unknown name emits no Qt signal but is still raised
  // as an event.
  const auto is = [&](const char* property) { return name.isEmpty() || name == QLatin1String(property); };
  if (is("StateLine")) Q_EMIT StateLineChanged();
  if (is("PlainVisibility")) Q_EMIT PlainVisibilityChanged();
  if (is("OkVisibility")) Q_EMIT OkVisibilityChanged();
  if (is("FailedVisibility")) Q_EMIT FailedVisibilityChanged();
  if (is("Working")) Q_EMIT WorkingChanged();
  if (is("WorkingVisibility")) Q_EMIT WorkingVisibilityChanged();
  if (is("ActionText")) Q_EMIT ActionTextChanged();
  if (is("ActionVisibility")) Q_EMIT ActionVisibilityChanged();
  PropertyChanged.Raise(name);
}

void AboutView::Action_Click() {
  // Run wraps the click, so an error from it stays out of the Qt slot.
  SlotGuard::Run([this] { UpdateButton::Click(model_, "about: update download opened"); });
}

}  // namespace Mossquill
