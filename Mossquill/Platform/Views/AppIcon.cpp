#include "Platform/Views/AppIcon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Mossquill {

std::optional<QUrl> AppIcon::Load(const QString& name) {
  const QFileInfo file(
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Assets/") + name));
  // A folder of that name is no image either.
  if (!file.isFile()) return std::nullopt;
  return QUrl::fromLocalFile(file.absoluteFilePath());
}

}  // namespace Mossquill
