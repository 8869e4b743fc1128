#pragma once

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Runtime/Event.h"

namespace Mossquill {

class AppModel;
class AppWindow;
class MarkupView;

// The strip across the top of the panel: the window's drag area, with the pin that keeps the panel open and
// the menu (Reload, Open in browser, Settings, Quit). The view model of "ms-appx:///UI/PanelBand.xaml" over
// the shared model; its handlers call the model's action slots and nothing else. A band never attached to a
// window (screenshots) touches no window. UI thread only; windowing failures reach the caller.
class PanelBand : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString PinGlyph READ PinGlyph NOTIFY PinGlyphChanged)
  Q_PROPERTY(QColor KeepOpenBackground READ KeepOpenBackground NOTIFY KeepOpenBackgroundChanged)

 public:
  static constexpr const char* MarkupAddress = "ms-appx:///UI/PanelBand.xaml";
  static constexpr char16_t PinnedGlyph = 0xE842;
  static constexpr char16_t UnpinnedGlyph = 0xE718;
  // The named elements the code uses.
  static constexpr char DragAreaName[] = "DragArea";
  static constexpr char ButtonRowName[] = "ButtonRow";
  static constexpr char MenuName[] = "Menu";
  static constexpr char MenuButtonName[] = "MenuButton";

  explicit PanelBand(AppModel& model);
  ~PanelBand() override;
  PanelBand(const PanelBand&) = delete;
  PanelBand& operator=(const PanelBand&) = delete;

  AppModel& Model() const { return model_; }
  QString PinGlyph() const;
  QColor KeepOpenBackground() const;

  MarkupView& View() const { return *view_; }

  // Makes the band the window's title bar; the window must outlive the band. From then on the menu closes at
  // a press anywhere in the window outside it and when the window loses activation.
  void Attach(AppWindow& window);
  // Keeps the button row clear of the caption buttons and clickable through the drag area.
  void UpdateRegions();

  // The button row's new right margin for a caption inset (physical pixels) at a scale, or nothing to leave
  // it: an inset of 0 never clears a margin, and a change of half a pixel or less is none.
  static std::optional<double> MarginFor(std::int32_t inset, double scale, double current);
  // Bounds in device-independent pixels as physical pixels: each value times scale, rounded half to even,
  // the largest 32-bit integer for anything beyond it.
  static QRect ToPhysical(const QRectF& bounds, double scale);

  // The menu: while open it has the keyboard, and Escape closes it; it closes when the band is hidden with
  // its window, at each showing of the panel (its owner closes it) and, once attached, at a press elsewhere
  // and when the window loses activation. MenuClosed says it closed, however that came about.
  bool MenuOpen() const;
  void CloseMenu();
  Event<> MenuClosed;

  // Raises the change of one property, or of all of them for an empty name.
  void RaisePropertyChanged(const QString& name);
  Event<const QString&> PropertyChanged;

  // The markup's click handlers.
  Q_INVOKABLE void KeepOpen_Click();
  Q_INVOKABLE void Reload_Click();
  Q_INVOKABLE void OpenInBrowser_Click();
  Q_INVOKABLE void Settings_Click();
  Q_INVOKABLE void Quit_Click();
  // The markup's menu opened or closed.
  Q_INVOKABLE void Menu_Opened();
  Q_INVOKABLE void Menu_Closed();

 Q_SIGNALS:
  void PinGlyphChanged();
  void KeepOpenBackgroundChanged();

 private:
  void InitializeComponent();
  void OnWindowPressed(QPointF point);

  AppModel& model_;
  AppWindow* window_ = nullptr;
  Subscription modelListener_;
  std::unique_ptr<MarkupView> view_;
};

}  // namespace Mossquill
