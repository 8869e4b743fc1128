#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Views/AppWindowTitleBar.h"
#include "Platform/Windowing/Handles.h"

class QKeyEvent;
class QMetaMethod;
class QStackedLayout;
class QWidget;

namespace Mossquill {

class DispatcherQueueTimer;
class WebViewControl;

// Whether a window became active, and how; Deactivated when it lost activation.
enum class WindowActivationState : std::int32_t { CodeActivated = 0, Deactivated = 1, PointerActivated = 2 };

// The parts of a title bar that input treats apart from the drag area.
enum class NonClientRegionKind : std::int32_t { Passthrough = 0 };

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
  // How long a shown window waits for the window manager to take it in before it asks again; each further
  // wait is twice as long, and after the one of MapWaitLimit it asks no more. The waits run on the UI
  // queue's timers, so tests move them with the queue's manual time.
  static constexpr std::chrono::milliseconds MapWait{1000};
  static constexpr std::chrono::milliseconds MapWaitLimit{16000};

  AppWindow();
  ~AppWindow() override;
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Made with the window, kept while it lives.
  WindowHandle Handle() const { return handle_; }

  QString Title() const;
  void SetTitle(const QString& title);
  // The icon of that file, read beside the UI thread and set when read (the latest file asked for wins); a
  // missing or unreadable file leaves the window's icon as it was.
  void SetIcon(const QString& file);
  // The control fills the window; it stays its owner's, who ends it before the window. A key that a layer
  // with the keyboard leaves unused is offered to it (WebViewControl::OfferKey).
  void SetContent(WebViewControl& content);
  // A widget of the layer drawn over everything the window shows, filling it (a markup view's host); it
  // stays its owner's, who ends it before the window.
  void AddLayer(QWidget& layer);

  // A widget of the layer kept across the top of the window, as wide as the window and as high as the
  // widget makes itself, over everything else (a markup view's host); it stays its owner's. A click on it
  // does not take the keyboard.
  void AddTopLayer(QWidget& layer);

  // The window draws its own title strip: no system frame, the layer's caption buttons at the top right.
  bool ExtendsContentIntoTitleBar() const { return extendsContent_; }
  void SetExtendsContentIntoTitleBar(bool extends);
  // The drag area: a named element of a markup view laid on this window (nothing: none). While the content
  // extends into the title bar, a press in it outside the pass-through regions moves the window.
  void SetTitleBar(QObject* element);
  AppWindowTitleBar& TitleBar();
  // Rectangles in physical pixels of the client area; they replace the kind's earlier ones.
  void SetRegionRects(NonClientRegionKind kind, std::vector<QRect> rects);
  std::vector<QRect> RegionRects(NonClientRegionKind kind) const;
  // While resizable and drawing its own title strip, a press on the window's edges resizes it.
  void SetResizable(bool resizable);
  // Physical pixels per device-independent pixel: the window's DPI over 96, 1 when the DPI reads 0.
  double RasterizationScale() const;

  // Without activate, the window appears without taking activation from the one that has it.
  void Show(bool activate = true);
  void Hide();
  // Brings the window to the front and gives it activation; a minimised window is restored first.
  void Activate();
  bool IsVisible() const;
  // What the window's client area shows now, every layer drawn, at the window's scale.
  QImage Grab() const;

  // The place of the window with its frame, and the size of what it shows: where a move puts it.
  QRect Bounds() const;
  void Move(QPoint place);
  void Resize(QSize size);
  void MoveAndResize(const QRect& bounds);
  // The size of what the window shows, in physical pixels.
  QSize ClientSize() const;
  void ResizeClient(QSize size);
  // Closes the window for good, as the program asks (no Closing), then raises Closed.
  void Close();

  // Test seams: a left click at a point of the window (device-independent pixels) delivered as the user's
  // would be; how many system moves and resizes input has started.
  void ClickForTests(QPointF point);
  int SystemMovesStarted() const { return movesStarted_; }
  int SystemResizesStarted() const { return resizesStarted_; }

 Q_SIGNALS:
  void Activated(Mossquill::WindowActivationState state);
  // A mouse button went down on the window or on anything in it, the page's own widgets among them, at that
  // point (device-independent pixels of the window's content). Once per press, before the widget under it,
  // the drag area or an edge acts on it.
  void PointerPressed(QPointF point);
  void Closing(Mossquill::WindowClosingArgs& args);
  // The first paint of the window, or of anything in it, after each showing. Watched only when someone is
  // connected at the showing, and only until that paint: watching sees every event of the program.
  void FirstFramePainted();
  void Closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void connectNotify(const QMetaMethod& signal) override;
  void disconnectNotify(const QMetaMethod& signal) override;

 private:
  void KeepOffscreenUnmanaged();
  // From each showing until the window is hidden: after MapWait, asks the window manager once more for the
  // window when it neither mapped it nor took it in, and checks again after each longer wait.
  void AwaitMapped(bool await);
  void ConfirmMapped();
  class Widget;
  class CaptionButtons;

  void AwaitFirstFrame(bool await);
  // Offers the content a key that the part of the window with the keyboard left; whether it took it.
  bool OfferToContent(const QKeyEvent& event);
  void LayOutChrome();
  void WatchPresses();
  void FilterProgram();
  // Starts a system move or resize for a press at this point of the window; true when it did.
  bool TakePress(QWidget& receiver, QPointF local);
  Qt::Edges EdgesAt(QPointF point) const;
  void ShowEdgeCursor(Qt::Edges edges);
  std::optional<QRectF> DragArea() const;

  std::unique_ptr<Widget> widget_;
  QStackedLayout* stack_;
  WindowHandle handle_{};
  bool awaitingFrame_ = false;
  QPointer<WebViewControl> content_;
  std::vector<QWidget*> topLayers_;
  CaptionButtons* captions_ = nullptr;
  AppWindowTitleBar titleBar_;
  QPointer<QObject> dragArea_;
  std::vector<QRect> passThrough_;
  bool extendsContent_ = false;
  bool resizable_ = false;
  bool watchingPresses_ = false;
  bool filteringProgram_ = false;
  bool closingByProgram_ = false;
  bool unmanaged_ = false;
  std::unique_ptr<DispatcherQueueTimer> mapCheck_;
  std::chrono::milliseconds mapWait_ = MapWait;
  int movesStarted_ = 0;
  int resizesStarted_ = 0;
  std::uint64_t iconsAsked_ = 0;
  Qt::Edges cursorEdges_;
};

}  // namespace Mossquill
