/*
 * Keeps a process-wide table that maps numeric handles to icon records, so the Windows-style
 * loading calls can hand out handles that later resolve to Qt icons. LoadImage and Extract check a
 * file, read its size through QImageReader and store a record under a fresh handle. LoadStandard
 * returns one fixed handle that never enters the table. Find resolves either kind of handle,
 * ToQIcon turns the result into a QIcon, and Destroy erases a record or, for the fixed handle,
 * only counts the attempt. Every piece of table state sits behind one mutex.
 */
#include "Platform/Windowing/IconTable.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QString>
#include <QStyle>
#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Text.h"

namespace Mossquill {

namespace {

// The one handle for the shared application icon; the table's own handles start above it, at
// Next's first value.
constexpr std::uintptr_t StandardHandle = 0x4000;

// Next grows by 4 for each stored icon, so after a first handle of 0x4010 come 0x4014 and 0x4018,
// and a destroyed handle is not handed out again.
struct Icons {
  std::mutex Lock;
  std::map<std::uintptr_t, IconTable::Icon> Table;
  std::uintptr_t Next = 0x4010;
  std::size_t SharedDestroys = 0;
  bool ProgramIconHidden = false;
};

Icons& State() {
  static Icons icons;
  return icons;
}

// Takes the next handle and stores the record in one locked step, so two threads never get the
// same handle.
IconHandle Keep(IconTable::Icon icon) {
  auto& icons = State();
  std::lock_guard lock(icons.Lock);
  auto handle = icons.Next;
  icons.Next += 4;
  icons.Table[handle] = std::move(icon);
  return IconHandle{handle};
}

QString PathOf(const char16_t* name) {
  return QString::fromUtf16(name);
}

// Compares canonical paths, so a symlink or relative spelling of the running executable still
// matches; when /proc/self/exe cannot be resolved, nothing matches.
bool IsRunningProgram(const QString& path) {
  auto own = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return !own.isEmpty() && QFileInfo(path).canonicalFilePath() == own;
}

// True only when the first four bytes are the ELF signature; a file shorter than four bytes reads
// as not a program.
bool IsProgram(const QString& path) {
  std::ifstream file(path.toStdString(), std::ios::binary);
  char magic[4] = {};
  file.read(magic, 4);
  return file.gcount() == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

}  // namespace

std::string IconTable::Icon::ToString() const {
  return "Icon { Path = " + Path + ", Width = " + std::to_string(Width) +
         ", Height = " + std::to_string(Height) + ", Standard = " + (Standard ? "true" : "false") + " }";
}

// A width or height of zero or less takes the image's own size: asking 0 by 0 of a 48 by 48 file
// records 48 by 48. The checks run in order, so a null name fails with InvalidParameter before any
// file is touched.
IconHandle IconTable::LoadImage(ModuleHandle, const char16_t* name, std::uint32_t type, int width, int height,
                                std::uint32_t flags) {
  if (!name || type != ImageType::Icon || !(flags & ImageLoad::FromFile)) {
    Native::SetLastError(ErrorCode::InvalidParameter);
    return IconHandle{};
  }
  auto path = PathOf(name);
  QFileInfo info(path);
  if (!info.isFile()) {
    Native::SetLastError(ErrorCode::FileNotFound);
    return IconHandle{};
  }
  QImageReader reader(path);
  if (!reader.canRead()) {
    Native::SetLastError(ErrorCode::InvalidData);
    return IconHandle{};
  }
  auto size = reader.size();
  return Keep(Icon{path.toStdString(), width > 0 ? width : size.width(), height > 0 ? height : size.height(),
                   false, false});
}

// Any module other than the null one, or any id but the application icon, fails as file not found.
IconHandle IconTable::LoadStandard(ModuleHandle instance, std::uintptr_t id) {
  if (instance != ModuleHandle{} || id != StandardIcon::Application) {
    Native::SetLastError(ErrorCode::FileNotFound);
    return IconHandle{};
  }
  return IconHandle{StandardHandle};
}

IconHandle IconTable::Extract(ModuleHandle, const char16_t* file, std::uint32_t index) {
  auto path = file ? PathOf(file) : QString();
  if (path.isEmpty() || !QFileInfo(path).isFile()) return ExtractedIcon::NotIconFile;
  // The flag is copied out so the lock is not held across the file reads below.
  bool hidden = false;
  {
    auto& icons = State();
    std::lock_guard lock(icons.Lock);
    hidden = icons.ProgramIconHidden;
  }
  if (IsRunningProgram(path)) {
    if (hidden) return IconHandle{};
    // One icon, however many sizes its file holds.
    QImageReader reader(QString::fromLatin1(ProgramIconResource));
    if (!reader.canRead() || index != 0) return IconHandle{};
    auto size = reader.size();
    return Keep(Icon{ProgramIconResource, size.width(), size.height(), false, true});
  }
  // Other programs give a null handle rather than NotIconFile: they count as program files that
  // hold no icon.
  if (IsProgram(path)) return IconHandle{};
  if (path.endsWith(".ico", Qt::CaseInsensitive)) {
    QImageReader reader(path);
    if (!reader.canRead() || index != 0) return IconHandle{};
    auto size = reader.size();
    return Keep(Icon{path.toStdString(), size.width(), size.height(), false, false});
  }
  return ExtractedIcon::NotIconFile;
}

bool IconTable::Destroy(IconHandle icon) {
  auto& icons = State();
  std::lock_guard lock(icons.Lock);
  // The shared handle is never erased; each attempt is only counted and reported as success.
  if (static_cast<std::uintptr_t>(icon) == StandardHandle) {
    ++icons.SharedDestroys;
    return true;
  }
  if (icons.Table.erase(static_cast<std::uintptr_t>(icon)) == 0) {
    Native::SetLastError(ErrorCode::InvalidIconHandle);
    return false;
  }
  return true;
}

std::optional<IconTable::Icon> IconTable::Find(IconHandle icon) {
  // Answered without the lock: the shared icon is a fixed 32 by 32 record with an empty path.
  if (static_cast<std::uintptr_t>(icon) == StandardHandle) return Icon{"", 32, 32, true, false};
  auto& icons = State();
  std::lock_guard lock(icons.Lock);
  auto it = icons.Table.find(static_cast<std::uintptr_t>(icon));
  if (it == icons.Table.end()) return std::nullopt;
  return it->second;
}

std::size_t IconTable::SharedDestroys() {
  auto& icons = State();
  std::lock_guard lock(icons.Lock);
  return icons.SharedDestroys;
}

void IconTable::HideProgramIcon(bool hidden) {
  auto& icons = State();
  std::lock_guard lock(icons.Lock);
  icons.ProgramIconHidden = hidden;
}

std::size_t IconTable::Count() {
  auto& icons = State();
  std::lock_guard lock(icons.Lock);
  return icons.Table.size();
}

}  // namespace Mossquill

namespace Mossquill {

// A standard icon uses the theme's executable icon and falls back to the style's desktop icon only
// under a QApplication, which QApplication::style needs; a program icon loads from its resource
// path just like a file path.
QIcon IconTable::ToQIcon(IconHandle icon) {
  auto found = Find(icon);
  if (!found) return QIcon();
  if (found->Standard) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    QIcon fallback = app ? QApplication::style()->standardIcon(QStyle::SP_DesktopIcon) : QIcon();
    return QIcon::fromTheme(QStringLiteral("application-x-executable"), fallback);
  }
  return QIcon(QString::fromStdString(found->Path));
}

}  // namespace Mossquill
