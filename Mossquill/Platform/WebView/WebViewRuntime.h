#pragma once

#include <string>

namespace Mossquill {

// The installed browser engine (QtWebEngine): its version, and whether its helper process and resources are
// there. Without them the engine cannot start, and Qt would end the process on the first profile.
class WebViewRuntime {
 public:
  // The engine's Chromium version, as in "102.0.5005.177". Raises WebViewError (FileNotFound) when the helper
  // process or the resources are missing.
  static std::string AvailableBrowserVersion();

  // QTWEBENGINEPROCESS_PATH when set, else QtWebEngineProcess in Qt's library executables folder.
  static std::string ProcessPath();
  // qtwebengine_resources.pak in QTWEBENGINE_RESOURCES_PATH when set, else in Qt's data folder's "resources".
  static std::string ResourcesPath();

  // Test seam: makes the runtime look missing (true) or real again (false).
  static void SetMissingForTests(bool missing);
};

}  // namespace Mossquill
