#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Handles.h"

class QStackedLayout;
class QWidget;

namespace Mossquill {

class WebViewControl;

// Whether a window became active, and how; Deactivated when it lost activation.
enum class WindowActivationState : std::int32_t { CodeActivated = 0, Deactivated = 1, PointerActivated = 2 };

// The closing of a window asked for by the user; a handler sets Cancel to keep it open.
struct WindowClosingArgs {
  bool Cancel = false;

  bool operator==(const WindowClosingArgs&) const = default;
  std::string ToString() const;
};

// A top-level window of the program, made hidden, kept out of the window switchers and white until its
// content draws. Places and sizes are in physical screen pixels. UI thread only; nothing here throws.
class AppWindow : public QObject {
  Q_OBJECT

 public:
  AppWindow();
  ~AppWindow() override;
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Made with the window, kept while it lives.
  WindowHandle Handle() const { return handle_; }

  QString Title() const;
  void SetTitle(const QString& title);
  // The icon of that file; a missing or unreadable file leaves the window without one.
  void SetIcon(const QString& file);
  // The control fills the window; it stays its owner's, who ends it before the window.
  void SetContent(WebViewControl& content);
  // A widget of the layer drawn over everything the window shows, filling it (a markup view's host); it
  // stays its owner's, who ends it before the window.
  void AddLayer(QWidget& layer);

  // Without activate, the window appears without taking activation from the one that has it.
  void Show(bool activate = true);
  void Hide();
  // Brings the window to the front and gives it activation.
  void Activate();
  bool IsVisible() const;

  // The place of the window with its frame, and the size of what it shows: where a move puts it.
  QRect Bounds() const;
  void Move(QPoint place);
  void Resize(QSize size);
  void MoveAndResize(const QRect& bounds);

 Q_SIGNALS:
  void Activated(Mossquill::WindowActivationState state);
  void Closing(Mossquill::WindowClosingArgs& args);
  // The first paint of the window, or of anything in it, after each showing. Watched only when someone is
  // connected at the showing, and only until that paint: watching sees every event of the program.
  void FirstFramePainted();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Widget;

  void AwaitFirstFrame(bool await);

  std::unique_ptr<Widget> widget_;
  QStackedLayout* stack_;
  WindowHandle handle_{};
  bool awaitingFrame_ = false;
};

}  // namespace Mossquill
