#pragma once

#include <QObject>
#include <QVariantMap>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoroTask>

namespace Mossquill {

class AppModel;
class MarkupView;

// The view model of a store picture's mock-up: every text and item it shows, as one map read once.
class StoreTexts : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap Data READ Data CONSTANT)

 public:
  explicit StoreTexts(QVariantMap data) : data_(std::move(data)) {}
  QVariantMap Data() const { return data_; }

 private:
  QVariantMap data_;
};

// One store picture ready to draw: the element, the models it draws, and its natural height once laid out.
// Members end in reverse order, the element's markup before the models it reads.
struct StoreElement {
  std::unique_ptr<AppModel> Model;
  std::vector<std::unique_ptr<QObject>> ViewModels;
  std::vector<std::unique_ptr<QObject>> Views;
  MarkupView* Element = nullptr;
  std::function<double()> Height;
};

// Draws the five close-up pictures of the store listing at high resolution: the panel's band and the
// Settings window (the real views over a staged model) and mock-ups of the taskbar corner, the tray icon's
// menu and a mail notification. Always light. UI thread only.
class StoreShots {
 public:
  struct Image {
    std::string Name;
    std::function<StoreElement()> Build;
    double Width = 0;
    int Scale = 1;

    // "band@2x.png".
    std::string FileName() const;
    std::string ToString() const;
  };

  static constexpr std::chrono::milliseconds SettleWait{900};

  // The five pictures, in order.
  static std::vector<Image> Images();
  // Draws every picture into folder (made when missing); one that fails is logged and the others still
  // drawn. Raises only when the folder cannot be made. Completes with the number drawn.
  static QCoro::Task<int> Run(std::filesystem::path folder);
  static QCoro::Task<int> Run(std::filesystem::path folder, std::vector<Image> images);
  // Shows the element width wide in a window of its own, then saves it scaled up by scale; the window is
  // closed in every case.
  static QCoro::Task<void> Draw(StoreElement& element, double width, int scale, std::filesystem::path path);
  // A new model with the shortcut Win+Ctrl+I in the Settings scenes' baseline state; it keeps no setting.
  static std::unique_ptr<AppModel> Model();

  static StoreElement Band();
  static StoreElement Settings();
  static StoreElement Tray();
  static StoreElement Menu();
  static StoreElement Notification();
};

}  // namespace Mossquill
