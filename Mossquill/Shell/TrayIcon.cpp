/*
 * Manages the program's one notification-area icon, IconId on the message window. wanted_ records
 * that Show was asked for, and shown_ records whether the shell holds the icon; a TaskbarRestarted
 * event adds it again when wanted. LoadIcon picks an icon file by taskbar theme and new-mail
 * state, with fallbacks, and owns the handle unless it is the system's standard icon. Update
 * reloads the icon and sends a Modify. Tray messages from the window become Clicked or
 * MenuRequested.
 */
#include "Shell/TrayIcon.h"

#include <QCoreApplication>
#include <mutex>

#include "Base/Reporter.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/Registry.h"
#include "Platform/Windowing/Win32.h"
#include "Platform/Windowing/WindowsNumbers.h"

namespace Mossquill {

namespace {

constexpr char16_t Tip[] = u"Mossquill";
constexpr char16_t NewMailTip[] = u"Mossquill: new mail";

// Guards the folder set through UseFolder; an empty path means the program's own folder.
std::mutex folderLock;
std::filesystem::path folderOverride;

std::filesystem::path ProgramFolder() {
  {
    std::lock_guard lock(folderLock);
    // Copied out under the lock, so the lock isn't held while asking Qt.
    if (!folderOverride.empty()) return folderOverride;
  }
  return QCoreApplication::applicationDirPath().toStdU16String();
}

}  // namespace

TrayIcon::TrayIcon(MessageWindow& window) : window_(window) {
  trayListener_ =
      window_.Tray.Add([this](std::int32_t code, std::int32_t x, std::int32_t y) { OnTray(code, x, y); });
  // A tray host came (back): the icon it lost, or one that could not be added before, is added to it.
  restartListener_ = window_.TaskbarRestarted.Add([this] {
    if (!wanted_) return;
    // The new host has no icon, so shown_ is cleared to make Show add it instead of returning
    // early.
    shown_ = false;
    Show();
  });
  settingsListener_ = window_.SettingsChanged.Add([this] {
    // A settings change may change the taskbar's colour. An icon that isn't shown picks the change
    // up at its next Show.
    if (shown_) Update();
  });
}

TrayIcon::~TrayIcon() {
  if (icon_ != IconHandle{} && !iconShared_) Win32::DestroyIcon(icon_);
}

std::string TrayIcon::IconFileName(bool light, bool newMail) {
  // Example: a dark taskbar without mail gives "tray-on-dark.ico".
  return std::string("tray-on-") + (light ? "light" : "dark") + (newMail ? "-dot" : "") + ".ico";
}

void TrayIcon::UseFolder(std::filesystem::path folder) {
  std::lock_guard lock(folderLock);
  folderOverride = std::move(folder);
}

void TrayIcon::LoadIcon() {
  auto previous = icon_;
  auto previousShared = iconShared_;
  auto path = ProgramFolder() / "Assets" / "Tray" / IconFileName(TaskbarIsLight(), newMail_);
  // Square, at the small-icon width for the system DPI.
  auto size = Win32::GetSystemMetricsForDpi(SystemMetric::SmallIconWidth, Win32::GetDpiForSystem());
  IconHandle icon{};
  // A failed existence check counts as a missing file.
  std::error_code ignored;
  if (std::filesystem::exists(path, ignored)) {
    icon = Win32::LoadImageW(ModuleHandle{}, path.u16string().c_str(), ImageType::Icon, size, size,
                             ImageLoad::FromFile);
  }
  bool shared = false;
  if (icon == IconHandle{}) {
    auto program = QCoreApplication::applicationFilePath().toStdU16String();
    icon = Win32::ExtractIconW(ModuleHandle{}, program.c_str(), 0);
    // ExtractIconW gives null for no icon and a special value for a file that holds no icons. Both
    // fall back to the shared standard application icon.
    if (icon == IconHandle{} || icon == ExtractedIcon::NotIconFile) {
      icon = Win32::LoadIconW(ModuleHandle{}, StandardIcon::Application);
      shared = true;
    }
  }
  // The new handle is stored before the old one is destroyed. A handle that comes back unchanged
  // is kept.
  icon_ = icon;
  iconShared_ = shared;
  // The standard icon belongs to the system: it is never destroyed.
  if (previous != IconHandle{} && previous != icon && !previousShared) Win32::DestroyIcon(previous);
}

bool TrayIcon::TaskbarIsLight() {
  try {
    auto key = Registry::OpenKey(ThemeKey);
    // A missing key or value, another value kind, or any registry error counts as a dark taskbar.
    if (!key) return false;
    auto value = key->GetValue(ThemeValue);
    return value && value->Kind == RegistryValueKind::DWord && value->Number == 1;
  } catch (const RegistryError&) {
    return false;
  }
}

NotifyIconData TrayIcon::Data(std::uint32_t flags) const {
  NotifyIconData data;
  data.Window = window_.Handle();
  data.Id = IconId;
  data.Flags = flags;
  data.CallbackMessage = CallbackMessage;
  data.Icon = icon_;
  // The tooltip follows the mail state as well as the icon.
  data.Tip = newMail_ ? NewMailTip : Tip;
  return data;
}

void TrayIcon::Show() {
  // Set before the early return, so the request outlives an add that fails.
  wanted_ = true;
  if (shown_) return;
  LoadIcon();
  auto data = Data(AddFlags);
  if (Win32::Shell_NotifyIconW(NotifyIconMessage::Add, &data)) {
    // Asks for version four of the shell's callback messages; the result of this call isn't
    // checked.
    data.Version = NotifyIconVersion::Four;
    Win32::Shell_NotifyIconW(NotifyIconMessage::SetVersion, &data);
    shown_ = true;
    return;
  }
  auto error = Native::GetLastError();
  // shown_ stays false, so a later Show, or a host restart while wanted, tries again.
  Reporter::Shared().Warn("tray icon not added", nullptr, {{"error", static_cast<std::int64_t>(error)}});
}

void TrayIcon::Hide() {
  wanted_ = false;
  if (!shown_) return;
  // No flags are needed, since the window and id alone name the icon to delete.
  auto data = Data(0);
  Win32::Shell_NotifyIconW(NotifyIconMessage::Delete, &data);
  shown_ = false;
}

void TrayIcon::Update() {
  LoadIcon();
  auto data = Data(UpdateFlags);
  Win32::Shell_NotifyIconW(NotifyIconMessage::Modify, &data);
}

void TrayIcon::SetNewMail(bool value) {
  // An equal value changes nothing. A hidden icon only stores the value for its next Show.
  if (value == newMail_) return;
  newMail_ = value;
  if (shown_) Update();
}

void TrayIcon::OnTray(std::int32_t code, std::int32_t x, std::int32_t y) {
  const auto event = static_cast<std::uint32_t>(code);
  // A context-menu code brings its screen point. Select and keyboard select both mean Clicked, and
  // every other code is ignored.
  if (event == WindowMessage::ContextMenu) {
    MenuRequested.Raise(x, y);
  } else if (event == NotifyIconEvent::Select || event == NotifyIconEvent::KeySelect) {
    Clicked.Raise();
  }
}

}  // namespace Mossquill
