#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Mossquill {

class AppModel;
class AppWindow;

// What a secondary window shows: a view's markup and a view model of its own, which lives as long as the
// window.
struct WindowContent {
  QUrl Markup;
  std::unique_ptr<QObject> Model;
};

// The secondary windows (Settings, About, Welcome): at most one of each, brought forward instead of opened a
// second time, on the virtual desktop in use, each opening reported. A window closed is gone; asking again
// makes a new one with a new view. The open windows are the process's, whichever instance asked for them. UI
// thread only; a window that cannot be made or shown is reported as "window didn't open", nothing is raised.
class AppWindows {
 public:
  using ContentFactory = std::function<WindowContent()>;

  static constexpr char SettingsKey[] = "settings";
  static constexpr char AboutKey[] = "about";
  static constexpr char FirstRunKey[] = "first run";

  // Each window shows a new view over model, which outlives the windows.
  explicit AppWindows(AppModel& model);

  // What each window shows, made anew for each window; tests put views of their own here. An empty one
  // raises, and its window does not open.
  ContentFactory SettingsContent;
  ContentFactory AboutContent;
  ContentFactory FirstRunContent;

  void ShowSettings() const;
  void ShowAbout() const;
  // Stores "firstRunShown" true before the window is made.
  void ShowFirstRun() const;
  // The window under key, made when there is none: the factory's view dressed with the window chrome,
  // width device-independent pixels wide (resizable: the chrome's last argument). Then it is brought to the
  // virtual desktop in use, activated and brought forward.
  static void Show(std::string_view key, const QString& title, const ContentFactory& factory, double width,
                   bool resizable);

  // The open window under key; null when there is none.
  static AppWindow* Find(std::string_view key);
};

}  // namespace Mossquill
