/*
 * Keeps the process-wide list of notification-area icons, keyed by window and id, and mirrors each
 * one onto the desktop tray through QSystemTrayIcon. Notify changes the list under the area's lock
 * and records the call, then shows or hides the desktop icon only after releasing that lock. A
 * click on a desktop icon comes back through Activate, which posts the icon's callback message to
 * its window. Host presence is either forced by UseHost or asked of the desktop, and HostChanged
 * acts only on a change from the last value seen. ShellWatch, created by WatchShell on the UI
 * thread, turns tray-host changes, palette changes and theme writes in the registry file into
 * broadcasts to the windows.
 */
#include "Platform/Windowing/NotifyArea.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QIcon>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QThread>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "Platform/Windowing/IconTable.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/Registry.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Text.h"

namespace Mossquill {

namespace {

// Tips are cut to this many UTF-16 units: a 200-unit tip keeps its first 127.
constexpr std::size_t TipUnits = 127;
// Calls keeps only the newest 100 records; the 101st push drops the oldest.
constexpr std::size_t KeptCalls = 100;
constexpr char ThemeKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr char ThemeValue[] = "SystemUsesLightTheme";
// The setting change names what changed, as the shell does for a theme.
constexpr char16_t ThemeSetting[] = u"ImmersiveColorSet";

// Refusal forces every Add to fail with that error; Host, when set, overrides the desktop query;
// HostWas is the presence last seen, so HostChanged reacts only to edges; Shown holds the desktop
// tray objects, whose QPointer turns null if a tray is deleted elsewhere.
struct Area {
  std::mutex Lock;
  std::vector<NotifyIconData> Icons;
  std::deque<NotifyArea::Call> Calls;
  std::optional<std::uint32_t> Refusal;
  std::optional<bool> Host;
  bool HostWas = false;
  std::map<std::pair<std::uintptr_t, std::uint32_t>, QPointer<QSystemTrayIcon>> Shown;
};

Area& State() {
  static Area area;
  return area;
}

// Requires a QApplication, not just a core application, on its own thread, since tray icons are
// widget-module objects.
bool OnUiThread() {
  auto* app = QCoreApplication::instance();
  return app && app->thread() == QThread::currentThread() && qobject_cast<QApplication*>(app);
}

// Off the UI thread this is always false, so there HostPresent reports no host unless UseHost has
// forced one.
bool DesktopHasHost() {
  return OnUiThread() && QSystemTrayIcon::isSystemTrayAvailable();
}

// Reasons without a mapping give 0, which the click handler in ShowOnDesktop ignores.
std::uint32_t EventOf(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return NotifyIconEvent::Select;
    case QSystemTrayIcon::Context:
      return WindowMessage::ContextMenu;
    case QSystemTrayIcon::DoubleClick:
      return WindowMessage::LeftButtonDoubleClick;
    case QSystemTrayIcon::MiddleClick:
      return WindowMessage::MiddleButtonUp;
    default:
      return 0;
  }
}

// Shows an icon through Qt while the desktop has a tray host. UI thread, outside the area's lock.
void ShowOnDesktop(const NotifyIconData& icon) {
  if (!DesktopHasHost()) return;
  auto& area = State();
  QPointer<QSystemTrayIcon> tray;
  {
    std::lock_guard lock(area.Lock);
    // operator[] inserts a null entry for a new key; it is filled in below once the tray object
    // exists.
    tray = area.Shown[{static_cast<std::uintptr_t>(icon.Window), icon.Id}];
  }
  if (!tray) {
    tray = new QSystemTrayIcon(QCoreApplication::instance());
    auto window = icon.Window;
    auto id = icon.Id;
    // Captures only window and id, and Activate looks the icon up at click time, so a later Modify
    // of the callback message or version takes effect.
    QObject::connect(tray.data(), &QSystemTrayIcon::activated, [window, id](auto reason) {
      if (auto event = EventOf(reason)) {
        auto at = QCursor::pos();
        NotifyArea::Activate(window, id, event, at.x(), at.y());
      }
    });
    std::lock_guard lock(area.Lock);
    area.Shown[{static_cast<std::uintptr_t>(icon.Window), icon.Id}] = tray;
  }
  tray->setIcon(IconTable::ToQIcon(icon.Icon));
  tray->setToolTip(QString::fromStdU16String(icon.Tip));
  // An icon added without an icon handle resolves to a null QIcon: the tray object is created but
  // stays hidden until a Modify gives it an image.
  if (!tray->icon().isNull()) tray->show();
}

void HideOnDesktop(WindowHandle window, std::uint32_t id) {
  QPointer<QSystemTrayIcon> tray;
  {
    auto& area = State();
    std::lock_guard lock(area.Lock);
    auto it = area.Shown.find({static_cast<std::uintptr_t>(window), id});
    if (it == area.Shown.end()) return;
    tray = it->second;
    // The entry leaves the map under the lock, while the Qt calls run outside it; deleteLater puts
    // off destruction until control returns to the event loop.
    area.Shown.erase(it);
  }
  if (tray) {
    tray->hide();
    tray->deleteLater();
  }
}

void DropAll() {
  std::vector<NotifyIconData> icons;
  {
    auto& area = State();
    std::lock_guard lock(area.Lock);
    // Swapping empties the list in one locked step; the desktop icons are then hidden without
    // holding the lock.
    icons.swap(area.Icons);
  }
  for (const auto& icon : icons) HideOnDesktop(icon.Window, icon.Id);
}

// The host came or went: a host that goes takes the icons, one that comes tells every top-level window.
void HostChanged() {
  // Read before taking the lock, because HostPresent takes the same non-recursive mutex itself.
  bool present = NotifyArea::HostPresent();
  bool was = false;
  {
    auto& area = State();
    std::lock_guard lock(area.Lock);
    was = area.HostWas;
    area.HostWas = present;
  }
  // Repeated reports of the same state do nothing: only a change from present to absent drops the
  // icons, and only a change from absent to present broadcasts.
  if (was && !present) DropAll();
  if (!was && present)
    WindowTable::Broadcast(WindowTable::RegisterMessage(WindowMessage::TaskbarCreatedName), 0, 0);
}

// A missing key, a missing value and a RegistryError all read as no value.
std::optional<RegistryValue> TaskbarTheme() {
  try {
    auto key = Registry::OpenKey(ThemeKey);
    return key ? key->GetValue(ThemeValue) : std::nullopt;
  } catch (const RegistryError&) {
    return std::nullopt;
  }
}

void BroadcastSettingChange() {
  // The lParam points at a static string, so it stays valid for every receiver of the broadcast.
  WindowTable::Broadcast(WindowMessage::SettingChange, 0, reinterpret_cast<LParam>(ThemeSetting));
}

// Lives on the UI thread; passes the desktop's changes on to the message windows.
class ShellWatch : public QObject {
  Q_OBJECT

 public:
  ShellWatch() {
    // The directory and the file both lead to RegistryChanged, which compares the theme value
    // before broadcasting anything.
    connect(&files_, &QFileSystemWatcher::directoryChanged, this, [this] { RegistryChanged(); });
    connect(&files_, &QFileSystemWatcher::fileChanged, this, [this] { RegistryChanged(); });
    QCoreApplication::instance()->installEventFilter(this);
    // The platform's native interface is a QObject (its only base); its class is not public. On an X
    // display it tells when the tray host (the owner of the tray selection) changed.
    if (auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface())) {
      // The signal is looked up by name first, so on platforms whose native interface lacks it no
      // connection is attempted.
      if (native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0) {
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(TrayHostChanged()));
      }
    }
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      // A tray host on the session bus registers its watcher's name.
      auto* watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
                                              QDBusServiceWatcher::WatchForOwnerChange, this);
      connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [] { HostChanged(); });
    }
  }

  void Follow() {
    // Watching the registry file's folder catches the file being created or replaced. When the
    // folder changes, the old paths are dropped and the current theme becomes the baseline, so the
    // first real change is compared against it rather than against an empty value.
    auto folder = QString::fromStdString(Registry::File().parent_path().string());
    if (folder != folder_) {
      if (!folder_.isEmpty()) files_.removePaths(files_.directories() + files_.files());
      folder_ = folder;
      QDir().mkpath(folder_);
      files_.addPath(folder_);
      theme_ = TaskbarTheme();
    }
    WatchFile();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
      BroadcastSettingChange();
    }
    // Returning false lets the palette change continue to its normal receivers.
    return false;
  }

 private Q_SLOTS:
  void TrayHostChanged() { HostChanged(); }

 private:
  void WatchFile() {
    auto file = QString::fromStdString(Registry::File().string());
    // The file is added again only when it exists and is not already watched, as after it was
    // created or replaced.
    if (QFileInfo::exists(file) && !files_.files().contains(file)) files_.addPath(file);
  }

  void RegistryChanged() {
    WatchFile();
    auto theme = TaskbarTheme();
    // Only a changed value broadcasts: a write that leaves SystemUsesLightTheme as it was sends
    // nothing.
    if (theme == theme_) return;
    theme_ = theme;
    BroadcastSettingChange();
  }

  QFileSystemWatcher files_;
  QString folder_;
  std::optional<RegistryValue> theme_;
};

}  // namespace

std::string NotifyIconData::ToString() const {
  return "NotifyIconData { Window = " + std::to_string(static_cast<std::uintptr_t>(Window)) +
         ", Id = " + std::to_string(Id) + ", Flags = " + std::to_string(Flags) +
         ", CallbackMessage = " + std::to_string(CallbackMessage) +
         ", Icon = " + std::to_string(static_cast<std::uintptr_t>(Icon)) +
         ", Tip = " + Core::Utf16::FromUtf16(Tip) + ", Version = " + std::to_string(Version) + " }";
}

std::string NotifyArea::Call::ToString() const {
  return "Call { Message = " + std::to_string(Message) + ", Data = " + Data.ToString() +
         ", Result = " + (Result ? "true" : "false") + " }";
}

bool NotifyArea::Notify(std::uint32_t message, const NotifyIconData& data) {
  // Read before the lock, because HostPresent takes the same mutex.
  bool hostPresent = HostPresent();
  auto& area = State();
  std::optional<NotifyIconData> show;
  bool hide = false;
  bool result = false;
  {
    std::lock_guard lock(area.Lock);
    auto it = std::find_if(area.Icons.begin(), area.Icons.end(), [&](const auto& icon) {
      return icon.Window == data.Window && icon.Id == data.Id;
    });
    switch (message) {
      case NotifyIconMessage::Add: {
        // Add checks in this order: a forced refusal, a missing host (Timeout), an unknown window,
        // then a duplicate key, which fails without setting any last error.
        if (area.Refusal) {
          Native::SetLastError(*area.Refusal);
        } else if (!hostPresent) {
          Native::SetLastError(ErrorCode::Timeout);
        } else if (!WindowTable::IsWindow(data.Window)) {
          Native::SetLastError(ErrorCode::InvalidWindowHandle);
        } else if (it == area.Icons.end()) {
          // Only the members named by the flags are copied; Version keeps its default until
          // SetVersion.
          NotifyIconData icon;
          icon.Window = data.Window;
          icon.Id = data.Id;
          icon.Flags = data.Flags;
          if (data.Flags & NotifyIconFlag::Message) icon.CallbackMessage = data.CallbackMessage;
          if (data.Flags & NotifyIconFlag::Icon) icon.Icon = data.Icon;
          if (data.Flags & NotifyIconFlag::Tip) icon.Tip = data.Tip.substr(0, TipUnits);
          area.Icons.push_back(icon);
          show = icon;
          result = true;
        }
        break;
      }
      // Modify and Delete do not ask whether a host is present, and on an unknown key they fail
      // without setting a last error.
      case NotifyIconMessage::Modify:
        if (it != area.Icons.end()) {
          if (data.Flags & NotifyIconFlag::Message) it->CallbackMessage = data.CallbackMessage;
          if (data.Flags & NotifyIconFlag::Icon) it->Icon = data.Icon;
          if (data.Flags & NotifyIconFlag::Tip) it->Tip = data.Tip.substr(0, TipUnits);
          // As on Windows, a change sets only the members its flags name: the others, the callback
          // message among them, stay as they were, and so do their flags.
          it->Flags |= data.Flags;
          show = *it;
          result = true;
        }
        break;
      case NotifyIconMessage::Delete:
        if (it != area.Icons.end()) {
          area.Icons.erase(it);
          hide = true;
          result = true;
        }
        break;
      case NotifyIconMessage::SetVersion:
        if (it != area.Icons.end()) {
          it->Version = data.Version;
          result = true;
        }
        break;
      default:
        Native::SetLastError(ErrorCode::InvalidParameter);
        break;
    }
    // Each call is recorded, failed ones included, with the data as the caller passed it and not
    // as stored.
    area.Calls.push_back(Call{message, data, result});
    if (area.Calls.size() > KeptCalls) area.Calls.pop_front();
  }
  // The desktop work waits until the lock is released, since ShowOnDesktop and HideOnDesktop take
  // the lock themselves.
  if (show) ShowOnDesktop(*show);
  if (hide) HideOnDesktop(data.Window, data.Id);
  return result;
}

bool NotifyArea::Activate(WindowHandle window, std::uint32_t id, std::uint32_t event, int x, int y) {
  auto icon = Find(window, id);
  // No message is posted for an unknown icon, one added without the Message flag, or a zero
  // callback message.
  if (!icon || !(icon->Flags & NotifyIconFlag::Message) || icon->CallbackMessage == 0) return false;
  WParam w = 0;
  LParam l = 0;
  if (icon->Version >= NotifyIconVersion::Four) {
    // Version 4 packs x and y into the low and high 16 bits of wParam: x=10, y=20 gives
    // 0x0014000A, and a negative coordinate keeps only its low 16 bits, so -1 becomes 0xFFFF;
    // lParam holds the event low and the id high.
    w = static_cast<WParam>(static_cast<std::uint16_t>(x)) |
        (static_cast<WParam>(static_cast<std::uint16_t>(y)) << 16);
    l = static_cast<LParam>((event & 0xFFFF) | ((id & 0xFFFF) << 16));
  } else {
    // Older versions pass the id in wParam and turn select and context-menu events into
    // left-button and right-button releases.
    w = id;
    l = static_cast<LParam>(event == NotifyIconEvent::Select      ? WindowMessage::LeftButtonUp
                            : event == WindowMessage::ContextMenu ? WindowMessage::RightButtonUp
                                                                  : event);
  }
  return WindowTable::Post(window, icon->CallbackMessage, w, l);
}

// Removes every icon of the window under the lock, keeps their ids and hides each desktop icon
// afterwards.
void NotifyArea::WindowGone(WindowHandle window) {
  std::vector<std::uint32_t> ids;
  {
    auto& area = State();
    std::lock_guard lock(area.Lock);
    std::erase_if(area.Icons, [&](const NotifyIconData& icon) {
      if (icon.Window != window) return false;
      ids.push_back(icon.Id);
      return true;
    });
  }
  for (auto id : ids) HideOnDesktop(window, id);
}

void NotifyArea::WatchShell() {
  // Does nothing off the UI thread, where no watcher can be created.
  if (!OnUiThread()) return;
  static QPointer<ShellWatch> watch;
  if (!watch) {
    // The first call records the current presence as the baseline, so that HostChanged compares
    // later changes against it.
    watch = new ShellWatch();
    auto& area = State();
    bool present = HostPresent();
    std::lock_guard lock(area.Lock);
    area.HostWas = present;
  }
  // Runs on every call, so a registry file that moved to another folder is followed.
  watch->Follow();
}

bool NotifyArea::HostPresent() {
  {
    auto& area = State();
    std::lock_guard lock(area.Lock);
    // A forced value wins; the lock is released before the desktop query.
    if (area.Host) return *area.Host;
  }
  return DesktopHasHost();
}

std::vector<NotifyIconData> NotifyArea::Icons() {
  auto& area = State();
  std::lock_guard lock(area.Lock);
  return area.Icons;
}

std::optional<NotifyIconData> NotifyArea::Find(WindowHandle window, std::uint32_t id) {
  auto& area = State();
  std::lock_guard lock(area.Lock);
  for (const auto& icon : area.Icons) {
    if (icon.Window == window && icon.Id == id) return icon;
  }
  return std::nullopt;
}

std::vector<NotifyArea::Call> NotifyArea::Calls() {
  auto& area = State();
  std::lock_guard lock(area.Lock);
  // The copy lists the calls oldest first.
  return {area.Calls.begin(), area.Calls.end()};
}

std::optional<QRect> NotifyArea::ScreenRect(WindowHandle window, std::uint32_t id) {
  // No rectangle off the UI thread, for an icon never shown, for a hidden or deleted tray, or when
  // the tray reports empty geometry.
  if (!OnUiThread()) return std::nullopt;
  QPointer<QSystemTrayIcon> tray;
  {
    auto& area = State();
    std::lock_guard lock(area.Lock);
    auto it = area.Shown.find({static_cast<std::uintptr_t>(window), id});
    if (it == area.Shown.end()) return std::nullopt;
    tray = it->second;
  }
  if (!tray || !tray->isVisible()) return std::nullopt;
  auto rect = tray->geometry();
  if (rect.isEmpty()) return std::nullopt;
  return rect;
}

// A null value stops the refusal, and Adds go through the usual checks again.
void NotifyArea::RefuseAdds(std::optional<std::uint32_t> lastError) {
  auto& area = State();
  std::lock_guard lock(area.Lock);
  area.Refusal = lastError;
}

void NotifyArea::UseHost(std::optional<bool> present) {
  {
    auto& area = State();
    std::lock_guard lock(area.Lock);
    area.Host = present;
  }
  // Runs the edge check at once: forcing absence after presence drops every icon, and forcing
  // presence after absence broadcasts to the windows. A null value goes back to asking the
  // desktop.
  HostChanged();
}

void NotifyArea::Clear() {
  // Runs first and outside the lock, since DropAll takes the lock itself; with HostWas reset, the
  // next report of a present host broadcasts again.
  DropAll();
  auto& area = State();
  std::lock_guard lock(area.Lock);
  area.Calls.clear();
  area.Refusal.reset();
  area.Host.reset();
  area.HostWas = false;
}

}  // namespace Mossquill

#include "NotifyArea.moc"
