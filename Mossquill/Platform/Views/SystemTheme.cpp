#include "Platform/Views/SystemTheme.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include "Platform/Windowing/Registry.h"

namespace Mossquill {

namespace {

constexpr char PortalService[] = "org.freedesktop.portal.Desktop";
constexpr char PortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char PortalInterface[] = "org.freedesktop.portal.Settings";
constexpr char AppearanceNamespace[] = "org.freedesktop.appearance";
constexpr char SchemeKey[] = "color-scheme";
// An absent or stuck portal must not hold up a window.
constexpr int PortalTimeoutMs = 500;

// A value the portal hands over, unwrapped from the variants it may come in.
std::optional<std::uint32_t> SchemeOf(QVariant value) {
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  bool ok = false;
  const auto number = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  return number;
}

}  // namespace

// The portal's change signal and the registry file's folder.
class SystemTheme::Sources : public QObject {
  Q_OBJECT

 public:
  Sources(SystemTheme& owner, const QString& address)
      : QObject(&owner),
        owner_(owner),
        name_(address.isEmpty() ? QString()
                                : QStringLiteral("mossquill-theme-") + QString::number(quintptr(this))),
        bus_(address.isEmpty() ? QDBusConnection::sessionBus()
                               : QDBusConnection::connectToBus(address, name_)) {}
  ~Sources() override {
    if (!name_.isEmpty()) QDBusConnection::disconnectFromBus(name_);
  }

  std::optional<ElementTheme> ReadPortal() {
    auto& bus = bus_;
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(PortalService))
      return std::nullopt;
    if (!subscribed_) {
      subscribed_ = bus.connect(PortalService, PortalPath, PortalInterface, "SettingChanged", this,
                                SLOT(OnSettingChanged(QDBusMessage)));
    }
    const auto read = [&](const char* method) {
      auto call = QDBusMessage::createMethodCall(PortalService, PortalPath, PortalInterface, method);
      call << QString::fromLatin1(AppearanceNamespace) << QString::fromLatin1(SchemeKey);
      return bus.call(call, QDBus::Block, PortalTimeoutMs);
    };
    QDBusMessage answer = read("ReadOne");
    // Portals before version 2 only have the older call, which wraps the value once more.
    if (answer.type() != QDBusMessage::ReplyMessage) answer = read("Read");
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return std::nullopt;
    const auto scheme = SchemeOf(answer.arguments().constFirst());
    return scheme ? FromColorScheme(*scheme) : std::nullopt;
  }

  void WatchRegistry() {
    const QString file = QString::fromStdString(Registry::File().string());
    // The hive is replaced, never written in place: watch its folder.
    const QString folder = QFileInfo(file).absolutePath();
    if (!QFileInfo::exists(folder)) return;
    watcher_.addPath(folder);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { owner_.Refresh(); });
  }

 public Q_SLOTS:
  void OnSettingChanged(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    if (arguments.size() < 3 || arguments[0].toString() != AppearanceNamespace ||
        arguments[1].toString() != SchemeKey)
      return;
    const auto scheme = SchemeOf(arguments[2]);
    owner_.portal_ = scheme ? FromColorScheme(*scheme) : std::nullopt;
    owner_.Refresh();
  }

 private:
  SystemTheme& owner_;
  QString name_;
  QDBusConnection bus_;
  bool subscribed_ = false;
  QFileSystemWatcher watcher_;
};

SystemTheme::SystemTheme(const QString& busAddress) : sources_(new Sources(*this, busAddress)) {
  portal_ = sources_->ReadPortal();
  sources_->WatchRegistry();
  current_ = portal_.value_or(FromRegistry());
}

SystemTheme::~SystemTheme() = default;

SystemTheme& SystemTheme::Shared() {
  static auto* theme = new SystemTheme(QString());
  return *theme;
}

std::unique_ptr<SystemTheme> SystemTheme::OnBusForTests(const QString& address) {
  return std::unique_ptr<SystemTheme>(new SystemTheme(address));
}

std::optional<ElementTheme> SystemTheme::FromColorScheme(std::uint32_t scheme) {
  if (scheme == 1) return ElementTheme::Dark;
  if (scheme == 2) return ElementTheme::Light;
  return std::nullopt;
}

ElementTheme SystemTheme::FromRegistry() {
  try {
    const auto key = Registry::OpenKey(PersonalizeKey);
    if (!key) return ElementTheme::Light;
    const auto value = key->GetValue(AppsValue);
    if (value && value->Kind == RegistryValueKind::DWord && value->Number == 0) return ElementTheme::Dark;
  } catch (const RegistryError&) {
    // An unreadable hive leaves the default look.
  }
  return ElementTheme::Light;
}

void SystemTheme::StageForTests(std::optional<ElementTheme> theme) {
  staged_ = theme;
  Refresh();
}

void SystemTheme::Refresh() {
  const ElementTheme now = staged_ ? *staged_ : portal_ ? *portal_ : FromRegistry();
  if (now == current_) return;
  current_ = now;
  Q_EMIT Changed(now);
}

ThemeScope::ThemeScope(QObject* parent) : QObject(parent) {}

void ThemeScope::SetRequested(ElementTheme theme) {
  if (theme == requested_) return;
  const ElementTheme before = Actual();
  requested_ = theme;
  Follow();
  if (Actual() != before) {
    last_ = Actual();
    Q_EMIT DarkChanged();
    Q_EMIT ActualChanged(last_);
  }
}

ElementTheme ThemeScope::Actual() const {
  if (requested_ != ElementTheme::Default) return requested_;
  const_cast<ThemeScope*>(this)->Follow();
  return SystemTheme::Shared().Current();
}

// The desktop is asked only once something reads the theme: views that never do cost no D-Bus call.
void ThemeScope::Follow() {
  if (following_ || requested_ != ElementTheme::Default) return;
  following_ = true;
  last_ = SystemTheme::Shared().Current();
  connect(&SystemTheme::Shared(), &SystemTheme::Changed, this, [this](ElementTheme) {
    if (requested_ != ElementTheme::Default) return;
    const ElementTheme now = SystemTheme::Shared().Current();
    if (now == last_) return;
    last_ = now;
    Q_EMIT DarkChanged();
    Q_EMIT ActualChanged(now);
  });
}

}  // namespace Mossquill

#include "SystemTheme.moc"
