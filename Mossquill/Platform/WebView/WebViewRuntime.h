#pragma once

#include <optional>
#include <string>

namespace Mossquill {

// What the environment tells the engine, read by the entry and handed over before the first web view.
struct WebEngineEnvironment {
  std::string ChromiumFlags;                 // QTWEBENGINE_CHROMIUM_FLAGS: the user's own switches
  std::optional<std::string> ProcessPath;    // QTWEBENGINEPROCESS_PATH
  std::optional<std::string> ResourcesPath;  // QTWEBENGINE_RESOURCES_PATH, a folder

  bool operator==(const WebEngineEnvironment&) const = default;
  std::string ToString() const;
};

// The installed browser engine (QtWebEngine): its version, and whether its helper process and resources are
// there. Without them the engine cannot start, and Qt would end the process on the first profile.
class WebViewRuntime {
 public:
  // The engine's Chromium version, as in "102.0.5005.177". Raises WebViewError (FileNotFound) when the helper
  // process or the resources are missing.
  static std::string AvailableBrowserVersion();

  // The environment's process path when given, else QtWebEngineProcess in Qt's library executables folder.
  static std::string ProcessPath();
  // qtwebengine_resources.pak in the environment's resources folder when given, else in Qt's data folder's
  // "resources".
  static std::string ResourcesPath();

  // What the environment tells the engine (nothing handed over: none of it is set).
  static WebEngineEnvironment Environment();
  static void UseEnvironment(WebEngineEnvironment environment);

  // Test seam: makes the runtime look missing (true) or real again (false).
  static void SetMissingForTests(bool missing);
};

}  // namespace Mossquill
