#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <string>

namespace Mossquill {

class MarkupPart;
class MarkupView;

// A secondary window's view as the chrome takes it: its markup and its view model. The model is the view's
// identity (WindowStyle::Close finds the window by it).
struct WindowView {
  QUrl Markup;
  QObject* Model = nullptr;

  bool operator==(const WindowView&) const = default;
  std::string ToString() const;
};

// The frame of a secondary window: the title strip with the program's small icon and the window's title,
// the view below it. The view model of "ms-appx:///UI/WindowFrame.xaml"; Title, Icon and View are read once,
// when the markup loads, so they are set before InitializeComponent. UI thread only; a markup fault raises.
class WindowFrame : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Title READ Title NOTIFY TitleChanged)
  Q_PROPERTY(QUrl Icon READ Icon NOTIFY IconChanged)

 public:
  static constexpr char DragAreaName[] = "DragArea";
  static constexpr char ContentName[] = "Content";

  // Icon starts as the program's "AppIcon-small.png" beside it (nothing when missing); no markup yet.
  WindowFrame();
  ~WindowFrame() override;

  QString Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }
  QUrl Icon() const { return icon_; }
  void SetIcon(const QUrl& icon) { icon_ = icon; }
  const WindowView& View() const { return view_; }
  void SetView(const WindowView& view) { view_ = view; }

  // Loads the markup once and draws the view in it.
  void InitializeComponent();

  // After InitializeComponent: the title strip, the frame's markup and the drawn view.
  QObject* DragArea() const;
  MarkupView& Markup() const { return *markup_; }
  MarkupPart& ViewPart() const { return *viewPart_; }

 Q_SIGNALS:
  void TitleChanged();
  void IconChanged();

 private:
  QString title_;
  QUrl icon_;
  WindowView view_;
  std::unique_ptr<MarkupView> markup_;
  MarkupPart* viewPart_ = nullptr;
};

}  // namespace Mossquill
