/*
 * Maps an "ms-settings:" address to a desktop settings program. CommandFor matches the text after
 * the scheme against a fixed table of pages, then returns the first candidate program that Find
 * locates, followed by its arguments; Open starts that command detached. The search folders are
 * shared state guarded by the lock and set through UseSearchPath. Find copies them out before
 * searching, so the lock is not held during file lookups.
 */
#include "Platform/Activation/SystemSettings.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <mutex>

#include "Text.h"

namespace Mossquill {

namespace {

struct Candidate {
  const char* Program;
  std::vector<std::string> Arguments;
};

struct Page {
  std::string_view Name;  // after "ms-settings:"
  std::vector<Candidate> Candidates;
};

// The pages with a desktop counterpart, each with the settings programs of the common desktops in the order
// they are tried.
const std::vector<Page>& Pages() {
  static const std::vector<Page> pages = {
      {"notifications",
       {
           {"gnome-control-center", {"notifications"}},
           {"systemsettings", {"kcm_notifications"}},
           {"systemsettings5", {"kcm_notifications"}},
           {"cinnamon-settings", {"notifications"}},
           {"xfce4-notifyd-config", {}},
           {"mate-notification-properties", {}},
       }},
      // Where the panel and its notification area are set up.
      {"taskbar",
       {
           {"cinnamon-settings", {"panel"}},
           {"xfce4-panel", {"--preferences"}},
       }},
      // The programs started at sign-in.
      {"startupapps",
       {
           {"gnome-session-properties", {}},
           {"systemsettings", {"kcm_autostart"}},
           {"systemsettings5", {"kcm_autostart"}},
           {"cinnamon-settings", {"startup"}},
           {"xfce4-session-settings", {}},
           {"mate-session-properties", {}},
       }},
  };
  return pages;
}

std::mutex lock;
std::vector<std::filesystem::path> searchPath;

std::optional<std::string> Find(const char* program) {
  QStringList folders;
  {
    std::lock_guard guard(lock);
    for (const auto& folder : searchPath) folders << QString::fromStdString(folder.string());
  }
  // With an empty folder list findExecutable searches the PATH, which is how an empty list from
  // UseSearchPath restores the default.
  const auto found = QStandardPaths::findExecutable(QString::fromLatin1(program), folders);
  if (found.isEmpty()) return std::nullopt;
  return found.toStdString();
}

}  // namespace

std::optional<std::vector<std::string>> SystemSettings::CommandFor(std::string_view uri) {
  // The scheme is case-insensitive; the page name is not.
  if (!Core::Text::EqualsIgnoreCase(uri.substr(0, 12), "ms-settings:")) return std::nullopt;
  const auto& pages = Pages();
  // The page name must match exactly, case included, so "ms-settings:Notifications" or a name
  // followed by a query finds no page and nothing is returned.
  const auto page =
      std::find_if(pages.begin(), pages.end(), [&](const Page& p) { return p.Name == uri.substr(12); });
  if (page == pages.end()) return std::nullopt;
  // Candidates are tried in table order, and one missing from the search folders moves on to the
  // next: with no gnome-control-center but systemsettings present, notifications gives {found path
  // of systemsettings, "kcm_notifications"}.
  for (const auto& candidate : page->Candidates) {
    if (auto program = Find(candidate.Program)) {
      std::vector<std::string> command = {*program};
      command.insert(command.end(), candidate.Arguments.begin(), candidate.Arguments.end());
      return command;
    }
  }
  return std::nullopt;
}

bool SystemSettings::Open(std::string_view uri) {
  const auto command = CommandFor(uri);
  if (!command) return false;
  QStringList arguments;
  // Element 0 is the program; the rest become its argument list, handed over without a shell.
  for (std::size_t i = 1; i < command->size(); ++i) arguments << QString::fromStdString((*command)[i]);
  return QProcess::startDetached(QString::fromStdString(command->front()), arguments);
}

void SystemSettings::UseSearchPath(std::vector<std::filesystem::path> folders) {
  std::lock_guard guard(lock);
  searchPath = std::move(folders);
}

}  // namespace Mossquill
