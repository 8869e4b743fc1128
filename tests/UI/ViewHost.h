#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QWidget>
#include <memory>

#include "Base/AppModel.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/DisplayArea.h"
#include "Platform/Views/MarkupView.h"
#include "Platform/Views/SystemTheme.h"
#include "Platform/Windowing/WindowTable.h"
#include "Support/TestFiles.h"
#include "UI/WindowStyle.h"

namespace Mossquill::Tests {

// A view in a window of its own, as the secondary-window host keeps it: the window dressed by the chrome,
// the view model ending with the frame, the window ending once closed.
template <typename View>
class HostedView {
 public:
  HostedView(AppModel& model, const QString& title, double width) : window_(new AppWindow()) {
    view_ = new View(model);
    frame_ = &WindowStyle::Apply(*window_, title, view_->View(), width, false);
    view_->setParent(frame_);
    QObject::connect(window_.data(), &AppWindow::Closed, window_.data(), &QObject::deleteLater);
    window_->Show();
    PumpUntil([&] { return frame_->Markup().IsVisible(); });
    QCoreApplication::processEvents();
  }
  ~HostedView() { delete window_.data(); }
  HostedView(const HostedView&) = delete;
  HostedView& operator=(const HostedView&) = delete;

  bool Open() const { return !window_.isNull(); }
  AppWindow& Window() const { return *window_; }
  View& Model() const { return *view_; }
  QPointer<View> ModelPointer() const { return view_; }

  QQuickItem& Item(const char* name) const {
    return *qobject_cast<QQuickItem*>(frame_->Markup().Find(QString::fromLatin1(name)));
  }
  QString Text(const char* name) const { return Item(name).property("text").toString(); }
  bool Shown(const char* name) const { return Item(name).isVisible(); }
  // A click in the middle of the named element, delivered to the window as the user's would be.
  void Click(const char* name) const {
    const QRectF bounds = frame_->Markup().BoundsOf(QString::fromLatin1(name));
    window_->ClickForTests(bounds.center());
    QCoreApplication::processEvents();
  }
  // What the window shows now, frame and view.
  QImage Grab() const {
    QCoreApplication::processEvents();
    return WindowTable::WidgetOf(window_->Handle())->grab().toImage();
  }

 private:
  QPointer<AppWindow> window_;
  QPointer<View> view_;
  WindowFrame* frame_ = nullptr;
};

// A desktop of one 1920 x 1040 display at 100 % in the given theme, for a test's length.
class StagedDesktop {
 public:
  explicit StagedDesktop(ElementTheme theme = ElementTheme::Light) {
    const QRect work(0, 0, 1920, 1040);
    DisplayAreas::StageForTests(std::vector<DisplayArea>{{work, work, 96}});
    SystemTheme::Shared().StageForTests(theme);
  }
  ~StagedDesktop() {
    DisplayAreas::StageForTests(std::nullopt);
    SystemTheme::Shared().StageForTests(std::nullopt);
  }
  void SetTheme(ElementTheme theme) { SystemTheme::Shared().StageForTests(theme); }
};

// Saves a screenshot where MOSSQUILL_VIEW_SHOTS names a folder; nothing otherwise.
inline void SaveShot(const QImage& image, const QString& name) {
  const QString folder = qEnvironmentVariable("MOSSQUILL_VIEW_SHOTS");
  if (!folder.isEmpty()) image.save(folder + "/" + name + ".png", "PNG");
}

}  // namespace Mossquill::Tests
