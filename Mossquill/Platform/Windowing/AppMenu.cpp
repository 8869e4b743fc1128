#include "Platform/Windowing/AppMenu.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "Platform/Files/AtomicFile.h"
#include "Platform/Windowing/DesktopEntry.h"
#include "Platform/Windowing/DesktopLinks.h"

namespace Mossquill {

namespace {

namespace fs = std::filesystem;

// A mail program, in the freedesktop menu's own words.
constexpr std::string_view Categories = "Network;Email;";

// The file's bytes; nothing when it cannot be read.
std::optional<std::string> Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool Remove(const fs::path& file) {
  std::error_code error;
  const bool removed = fs::remove(file, error);
  if (error) throw fs::filesystem_error("menu entry not removed", file, error);
  return removed;
}

}  // namespace

std::string AppMenu::Entry::ToString() const {
  return "Entry { Name = " + Name + ", Program = " + Program + ", Icon = " + (Icon ? Icon->string() : "") +
         " }";
}

fs::path AppMenu::EntryFile() {
  return DesktopLinks::DataHome() / "applications" / "mossquill.desktop";
}

fs::path AppMenu::IconFile() {
  return DesktopLinks::DataHome() / "icons" / "hicolor" / "256x256" / "apps" / "mossquill.png";
}

bool AppMenu::Place(const Entry& wanted) {
  DesktopEntry entry;
  entry.Name = wanted.Name;
  entry.Exec = DesktopEntry::ExecWord(wanted.Program);
  entry.Categories = std::string(Categories);
  bool wrote = false;
  if (const auto icon = wanted.Icon ? Bytes(*wanted.Icon) : std::nullopt) {
    if (Bytes(IconFile()) != icon) {
      fs::create_directories(IconFile().parent_path());
      AtomicFile::Write(IconFile(), *icon, {.Subject = "menu icon"});
      wrote = true;
    }
    entry.Icon = IconFile().string();
  }
  if (DesktopEntry::Read(EntryFile()) != entry) {
    entry.Write(EntryFile());
    wrote = true;
  }
  return wrote;
}

bool AppMenu::RemoveFor(std::string_view program) {
  const auto entry = DesktopEntry::Read(EntryFile());
  const auto words = entry ? DesktopEntry::SplitExec(entry->Exec) : std::nullopt;
  if (!words || words->front() != program) return false;
  Remove(IconFile());
  // The icon's folders too, up to the user's icons, as far as nothing else lives in them.
  for (auto folder = IconFile().parent_path(); folder != DesktopLinks::DataHome();
       folder = folder.parent_path()) {
    std::error_code notEmpty;
    if (!fs::remove(folder, notEmpty)) break;
  }
  return Remove(EntryFile());
}

}  // namespace Mossquill
