#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoroTask>

namespace Mossquill {

class AppModel;
class AppWindow;
class MarkupView;
class PageOverlay;
class PanelBand;

// The panel's content without a web view: a plain two-column page with the page overlay and the band over
// it, all in the light theme, over a model the caller keeps alive. UI thread only; a markup fault raises.
class PanelPreview : public QObject {
  Q_OBJECT

 public:
  explicit PanelPreview(AppModel& model);
  ~PanelPreview() override;

  // Lays the page, then the overlay over it and the band across its top, on the window.
  void PlaceOn(AppWindow& window);

  MarkupView& Page() const { return *page_; }
  PageOverlay& Overlay() const { return *overlay_; }
  PanelBand& Band() const { return *band_; }

 private:
  std::unique_ptr<MarkupView> page_;
  std::unique_ptr<PageOverlay> overlay_;
  std::unique_ptr<PanelBand> band_;
};

// What a scene draws: the view model, and the markup a framed window shows it with (empty for the panel).
struct ShotContent {
  std::unique_ptr<QObject> Model;
  QUrl Markup;
};

// Draws every window of the program in each state worth seeing into one PNG file per scene, without a
// service, a web view or a user. Each scene stages a model of its own (AppModel::Staged), so nothing the
// user keeps is read or changed. UI thread only; the waits are delays on its queue.
class Shots {
 public:
  // One scene. Stage runs on the fresh model before View builds the content over it; After acts on the
  // built view model once shown (the Settings recorder).
  struct Shot {
    std::string Name;
    std::function<ShotContent(AppModel&)> View;
    std::function<void(AppModel&)> Stage;
    QString Title;
    double Width = 0;
    bool Dark = false;
    bool Panel = false;
    double PanelHeight = 0;
    std::function<void(QObject&)> After;

    // Functions have no equality, so neither has the record; its text names every member.
    std::string ToString() const;
  };

  // How long a shown scene settles before it is drawn, and after its After step.
  static constexpr std::chrono::milliseconds SettleWait{700};
  static constexpr std::chrono::milliseconds AfterWait{300};

  // "Win+Ctrl+I", and the recorder's prompt that names it.
  static const std::string& DefaultText();
  static const std::string& PromptText();

  // The scenes, in order, made once.
  static const std::vector<Shot>& Build();
  // Draws every scene into folder (made when missing), then the store pictures into folder/"store"; a
  // scene that fails is logged and skipped, and so is a failing store run. Raises only when the folder
  // cannot be made. Completes with the number of scenes drawn.
  static QCoro::Task<int> Run(std::filesystem::path folder);
  // Draws just these scenes.
  static QCoro::Task<int> Run(std::filesystem::path folder, std::vector<Shot> shots);
  // Draws one scene into folder/(Name + ".png"); raises on any failure. The window is closed in every case.
  static QCoro::Task<void> Take(const Shot& shot, std::filesystem::path folder);
  // Writes what a view or a window shows now as a PNG file: premultiplied 32-bit pixels at the element's
  // physical size, its resolution 96 dots per inch times its scale. Raises on any failure.
  static void Save(MarkupView& element, const std::filesystem::path& path);
  static void Save(const AppWindow& element, const std::filesystem::path& path);
  static void Save(QImage image, const std::filesystem::path& path);
  // The state every Settings scene starts from: start at sign-in on, the tray icon on, notifications
  // allowed and on, up to date with the last check five minutes ago.
  static void Everything(AppModel& model);
  static std::unique_ptr<PanelPreview> MakePanelPreview(AppModel& model);
  // Logs markup resource and binding failures as warnings, from the first call for the process's life.
  static void Watch();
};

}  // namespace Mossquill
