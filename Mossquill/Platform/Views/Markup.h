#pragma once

#include <QUrl>

#include <array>
#include <string_view>

namespace Mossquill {

// Finds a view's markup in the program's resources. Views name their markup by its package address
// ("ms-appx:///UI/PanelBand.xaml"); the markup itself is a QML file of the same name compiled into the
// program under ResourceRoot (Mossquill/CMakeLists.txt puts UI/*.qml there).
class Markup {
 public:
  static constexpr std::string_view ResourceRoot = "qrc:/qt/qml/Mossquill/";
  // The views whose markup lives under "ms-appx:///UI/".
  static constexpr std::array<std::string_view, 13> Views = {
      "AboutView",         "FirstRunView", "NoteBar",       "PageOverlay", "PanelBand",
      "PanelPage",         "SettingsView", "StoreCaptions", "StoreMenu",   "StoreTray",
      "StoreNotification", "Theme",        "WindowFrame"};

  // "ms-appx:///UI/PanelBand.xaml" gives qrc:/qt/qml/Mossquill/UI/PanelBand.qml. The scheme's case is
  // ignored; the path is matched exactly. Any
  // other text, including an unknown view, a host, a port, a query or a fragment, raises FormatError:
  // a missing markup file is a fault of the program, never something to pass over.
  static QUrl Resolve(std::string_view address);
};

}  // namespace Mossquill
