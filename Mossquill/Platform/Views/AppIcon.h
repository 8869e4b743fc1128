#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace Mossquill {

// The program's images in the "Assets" folder beside its executable, for the views and the window chrome.
// Any thread; nothing here throws.
class AppIcon {
 public:
  // The image's source (the file's URI) when the file is there; absent otherwise, and the caller shows
  // nothing.
  static std::optional<QUrl> Load(const QString& name);
};

}  // namespace Mossquill
