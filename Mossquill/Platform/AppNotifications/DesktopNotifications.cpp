#include "Platform/AppNotifications/DesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Platform/AppNotifications/AppNotificationManager.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/LogSink.h"

namespace Mossquill {

namespace {

const QString Server = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString ConnectionName = QStringLiteral("mossquill-desktop-notifications");
const QString BodyAction = QStringLiteral("default");
const QString ReplyAction = QStringLiteral("inline-reply");
const QString ButtonPrefix = QStringLiteral("button-");
// NotificationClosed's reason when the user closed the notification.
constexpr uint DismissedByUser = 2;
// How long the end of the program waits for the bus to take the last closes.
constexpr int EndWaitMs = 2000;

// Whether the environment names a session bus; handed over by the entry before the first notification.
std::atomic<bool> sessionBusNamed{false};

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

QString Escaped(const QString& text, bool markup) {
  return markup ? text.toHtmlEscaped() : text;
}

// One pending or mirrored notification.
struct Entry {
  AppNotificationContent Content;
  std::optional<std::size_t> ReplyButton;  // the button bound to the reply box, when mirrored as inline reply
  std::uint32_t Remote = 0;                // 0 until the server answered
  QString Server;                          // the unique name of the server that gave Remote
  bool Removed = false;
  std::optional<QDBusPendingCall> Call;  // the Notify call, until the server answered
};

class Mirror : public QObject {
  Q_OBJECT

 public:
  enum class State { Unknown, Asking, Ready, Absent };

  Mirror() { Connect(); }

  void Use(std::optional<std::string> address) {
    Disconnect();
    address_ = std::move(address);
    ended_ = false;
    warned_ = false;
    Connect();
  }

  void Shown(std::uint32_t id, AppNotificationContent content, bool quiet,
             std::vector<std::uint32_t> replaced) {
    if (ended_) return;
    // Already sent again from the centre when a server appeared.
    if (const auto found = entries_.find(id);
        (found != entries_.end() && !found->second.Removed) ||
        std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& one) { return one.Id == id; }))
      return;
    std::uint32_t replaces = 0;
    for (const auto old : replaced) {
      const auto found = entries_.find(old);
      if (found == entries_.end()) continue;
      if (found->second.Remote) {
        replaces = found->second.Remote;
        byRemote_.erase(found->second.Remote);
      }
      entries_.erase(found);
    }
    if (state_ == State::Absent) {
      Warn("no notification server on the session bus");
      return;
    }
    waiting_.push_back({id, std::move(content), quiet, replaces});
    if (state_ == State::Unknown) Ask();
    if (state_ == State::Ready) Flush();
  }

  void Removed(const std::vector<std::uint32_t>& ids) {
    for (const auto id : ids) {
      std::erase_if(waiting_, [&](const Waiting& waiting) { return waiting.Id == id; });
      const auto found = entries_.find(id);
      if (found == entries_.end()) continue;
      if (!found->second.Remote) {
        found->second.Removed = true;  // closed when the server answers
        continue;
      }
      Close(found->second.Remote, found->second.Server);
      byRemote_.erase(found->second.Remote);
      entries_.erase(found);
    }
  }

  std::size_t Count() const { return byRemote_.size(); }

  // The program ends: the server cannot start it again for a click, so nothing of ours may stay there.
  // Returns once the bus has taken the closes (or after EndWaitMs); nothing is mirrored afterwards.
  void End() {
    if (ended_) return;
    ended_ = true;
    waiting_.clear();
    // Answers still on their way change nothing now.
    ++generation_;
    if (!connection_) return;
    const bool sent = !entries_.empty();
    // What the server has given ids for is closed at once; a show it has not answered yet would leave its
    // notification behind, so each of those is closed as its id comes, for a moment. The bus's own thread
    // takes the answers, so they come in without this loop running.
    QDeadlineTimer deadline(EndWaitMs);
    CloseAnswered();
    while (!entries_.empty() && !deadline.hasExpired()) {
      QThread::msleep(5);
      CloseAnswered();
    }
    entries_.clear();
    byRemote_.clear();
    if (!sent) return;
    // The bus answers in the order it was sent to: once it answers this, it holds every close, which it
    // delivers even after this process is gone. The server itself is not waited for.
    auto ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    connection_->call(ping, QDBus::Block, std::max<int>(1, static_cast<int>(deadline.remainingTime())));
  }

 public Q_SLOTS:
  void OnAction(uint remote, const QString& key, const QDBusMessage& message) {
    const auto* entry = Trusted(remote, message);
    if (!entry) return;
    const auto id = byRemote_.at(remote);
    if (key == BodyAction) {
      AppNotificationManager::Default().Activate(id, std::nullopt);
    } else if (key.startsWith(ButtonPrefix)) {
      bool number = false;
      const auto index = key.mid(ButtonPrefix.size()).toUInt(&number);
      if (number && index < entry->Content.Buttons.size() && entry->Content.Buttons[index].InputId.empty())
        AppNotificationManager::Default().Activate(id, index);
    }
  }

  void OnReplied(uint remote, const QString& text, const QDBusMessage& message) {
    const auto* entry = Trusted(remote, message);
    if (!entry || !entry->ReplyButton) return;
    const auto& button = entry->Content.Buttons[*entry->ReplyButton];
    AppNotificationManager::Default().Activate(byRemote_.at(remote), *entry->ReplyButton,
                                               {{button.InputId, text.toStdString()}});
  }

  void OnClosed(uint remote, uint reason, const QDBusMessage& message) {
    if (!Trusted(remote, message)) return;
    const auto id = byRemote_.at(remote);
    entries_.erase(id);
    byRemote_.erase(remote);
    // Closed by the user: the centre lets it go too, so no later server shows it again. Closed by the
    // server's own timeout: the centre keeps it, as the system's centre keeps a toast whose pop-up went.
    if (reason == DismissedByUser) AppNotificationManager::Default().Dismiss(id);
  }

  void OnOwnerChanged(const QString&, const QString&, const QString& owner) {
    // Ids belong to the server that gave them; a new server is asked afresh.
    Forget();
    state_ = owner.isEmpty() ? State::Absent : State::Unknown;
    if (ended_ || owner.isEmpty()) return;
    // What the centre still holds was shown to no server, or to one that is gone: the new one shows it.
    for (const auto& shown : AppNotificationManager::Default().Current())
      waiting_.push_back({shown.Notification.Id, shown.Content, shown.Notification.SuppressDisplay, 0});
    if (!waiting_.empty()) Ask();
  }

 private:
  struct Waiting {
    std::uint32_t Id;
    AppNotificationContent Content;
    bool Quiet;
    std::uint32_t Replaces;
  };

  void Connect() {
    if (address_) {
      connection_ = QDBusConnection::connectToBus(Q(*address_), ConnectionName);
    } else {
      if (!sessionBusNamed) {
        state_ = State::Absent;
        return;
      }
      connection_ = QDBusConnection::sessionBus();
    }
    if (!connection_ || !connection_->isConnected()) {
      state_ = State::Absent;
      return;
    }
    // No sender in the match: a signal from anyone reaches us, and Trusted decides.
    const auto iface = Server;
    connection_->connect(QString(), Path, iface, QStringLiteral("ActionInvoked"), this,
                         SLOT(OnAction(uint, QString, QDBusMessage)));
    connection_->connect(QString(), Path, iface, QStringLiteral("NotificationReplied"), this,
                         SLOT(OnReplied(uint, QString, QDBusMessage)));
    connection_->connect(QString(), Path, iface, QStringLiteral("NotificationClosed"), this,
                         SLOT(OnClosed(uint, uint, QDBusMessage)));
    watcher_ =
        std::make_unique<QDBusServiceWatcher>(Server, *connection_, QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
                     &Mirror::OnOwnerChanged);
    state_ = State::Unknown;
  }

  void Disconnect() {
    Forget();
    watcher_.reset();
    if (connection_) {
      connection_->disconnect(QString(), Path, Server, QStringLiteral("ActionInvoked"), this,
                              SLOT(OnAction(uint, QString, QDBusMessage)));
      connection_->disconnect(QString(), Path, Server, QStringLiteral("NotificationReplied"), this,
                              SLOT(OnReplied(uint, QString, QDBusMessage)));
      connection_->disconnect(QString(), Path, Server, QStringLiteral("NotificationClosed"), this,
                              SLOT(OnClosed(uint, uint, QDBusMessage)));
      if (connection_->name() == ConnectionName) QDBusConnection::disconnectFromBus(ConnectionName);
    }
    connection_.reset();
    ++generation_;
    state_ = State::Absent;
  }

  void Forget() {
    entries_.clear();
    byRemote_.clear();
    waiting_.clear();
    owner_.clear();
    capabilities_.clear();
    ++generation_;
  }

  void Ask() {
    state_ = State::Asking;
    auto call = QDBusMessage::createMethodCall(Server, Path, Server, QStringLiteral("GetCapabilities"));
    auto* watch = new QDBusPendingCallWatcher(connection_->asyncCall(call), this);
    QObject::connect(
        watch, &QDBusPendingCallWatcher::finished, this, [this, watch, generation = generation_] {
          watch->deleteLater();
          if (generation != generation_) return;
          QDBusPendingReply<QStringList> reply = *watch;
          if (reply.isError()) {
            state_ = State::Absent;
            waiting_.clear();
            Warn("no notification server on the session bus (" + reply.error().message().toStdString() + ")");
            return;
          }
          for (const auto& capability : reply.value()) capabilities_.insert(capability);
          owner_ = reply.reply().service();
          state_ = State::Ready;
          Flush();
        });
  }

  // One line for as long as the server is missing or refusing, not one per notification.
  void Warn(const std::string& why) {
    if (warned_) return;
    warned_ = true;
    LogSink::Warn("notifications not shown on the desktop: " + why);
  }

  bool Can(const char* capability) const { return capabilities_.count(QLatin1String(capability)) > 0; }

  void Flush() {
    while (!waiting_.empty()) {
      auto waiting = std::move(waiting_.front());
      waiting_.pop_front();
      Notify(std::move(waiting));
    }
  }

  void Notify(Waiting waiting) {
    const auto& content = waiting.Content;
    const bool markup = Can("body-markup");
    const QString summary = content.Texts.empty() ? QString() : Q(content.Texts[0]);
    QStringList lines;
    for (std::size_t i = 1; i < content.Texts.size(); ++i)
      if (!content.Texts[i].empty()) lines << Escaped(Q(content.Texts[i]), markup);

    Entry entry{content, std::nullopt, 0, {}, false, std::nullopt};
    QStringList actions;
    if (Can("actions")) {
      actions << BodyAction << QStringLiteral("Open");
      for (std::size_t i = 0; i < content.Buttons.size(); ++i) {
        const auto& button = content.Buttons[i];
        if (button.InputId.empty()) {
          actions << ButtonPrefix + QString::number(i) << Q(button.Content);
        } else if (Can("inline-reply") && !entry.ReplyButton) {
          // A button that sends typed text only makes sense where the server can take text.
          actions << ReplyAction << Q(button.Content);
          entry.ReplyButton = i;
        }
      }
    }
    QVariantMap hints;
    if (content.Logo) hints.insert(QStringLiteral("image-path"), Q(*content.Logo));
    if (entry.ReplyButton) {
      for (const auto& input : content.Inputs)
        if (input.Id == content.Buttons[*entry.ReplyButton].InputId)
          hints.insert(QStringLiteral("x-kde-reply-placeholder-text"), Q(input.PlaceHolder));
    }
    if (waiting.Quiet) {
      hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(0));
      hints.insert(QStringLiteral("suppress-sound"), true);
    }

    auto call = QDBusMessage::createMethodCall(Server, Path, Server, QStringLiteral("Notify"));
    call << QStringLiteral("Mossquill") << uint(waiting.Replaces) << QString() << summary
         << lines.join(QLatin1Char('\n')) << actions << hints << int(-1);
    const auto id = waiting.Id;
    const auto pending = connection_->asyncCall(call);
    entry.Call = pending;
    entries_[id] = std::move(entry);
    auto* watch = new QDBusPendingCallWatcher(pending, this);
    QObject::connect(watch, &QDBusPendingCallWatcher::finished, this,
                     [this, watch, id, generation = generation_] {
                       watch->deleteLater();
                       if (generation != generation_) return;
                       QDBusPendingReply<uint> reply = *watch;
                       const auto found = entries_.find(id);
                       if (reply.isError()) {
                         Warn("the notification server refused a notification (" +
                              reply.error().message().toStdString() + ")");
                       } else {
                         warned_ = false;
                       }
                       if (reply.isError() || found == entries_.end()) {
                         if (!reply.isError() && reply.value()) Close(reply.value(), reply.reply().service());
                         if (found != entries_.end()) entries_.erase(found);
                         return;
                       }
                       // The name may have changed hands since the capabilities came: the one that gave the
                       // id owns it.
                       owner_ = reply.reply().service();
                       found->second.Remote = reply.value();
                       found->second.Server = owner_;
                       found->second.Call.reset();
                       if (found->second.Removed) {
                         Close(found->second.Remote, found->second.Server);
                         entries_.erase(found);
                         return;
                       }
                       byRemote_[found->second.Remote] = id;
                     });
  }

  // At the end: closes every entry the server has given an id for, and lets it go, as its show was answered
  // or refused; what is still unanswered stays.
  void CloseAnswered() {
    for (auto one = entries_.begin(); one != entries_.end();) {
      Entry& entry = one->second;
      if (!entry.Remote && entry.Call) {
        if (!entry.Call->isFinished()) {
          ++one;
          continue;
        }
        QDBusPendingReply<uint> reply = *entry.Call;
        if (!reply.isError()) {
          entry.Remote = reply.value();
          entry.Server = reply.reply().service();
        }
      }
      if (entry.Remote) Close(entry.Remote, entry.Server);
      one = entries_.erase(one);
    }
  }

  // To the server that showed it, by its unique name: the well-known name may have passed to another one,
  // whose ids are not ours.
  void Close(std::uint32_t remote, const QString& server) {
    if (!connection_ || server.isEmpty()) return;
    auto call = QDBusMessage::createMethodCall(server, Path, Server, QStringLiteral("CloseNotification"));
    call << uint(remote);
    connection_->asyncCall(call);
  }

  const Entry* Trusted(uint remote, const QDBusMessage& message) const {
    if (owner_.isEmpty() || message.service() != owner_) return nullptr;
    const auto found = byRemote_.find(remote);
    if (found == byRemote_.end()) return nullptr;
    const auto entry = entries_.find(found->second);
    return entry == entries_.end() ? nullptr : &entry->second;
  }

  std::optional<std::string> address_;
  std::optional<QDBusConnection> connection_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  State state_ = State::Unknown;
  bool ended_ = false;
  bool warned_ = false;
  std::uint64_t generation_ = 0;
  QString owner_;
  std::set<QString> capabilities_;
  std::deque<Waiting> waiting_;
  std::map<std::uint32_t, Entry> entries_;           // by the centre's id
  std::map<std::uint32_t, std::uint32_t> byRemote_;  // the server's id to the centre's
};

// Made on the UI thread at first use (unless only looked for); lives until the application object goes.
Mirror* TheMirror(bool make = true) {
  static QPointer<Mirror> mirror;
  if (!mirror && make && QCoreApplication::instance()) {
    mirror = new Mirror();
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { delete mirror.data(); });
  }
  return mirror.data();
}

template <typename Work>
void OnUi(Work work) {
  auto* queue = DispatcherQueue::Ui();
  if (!queue) return;
  if (queue->HasThreadAccess()) {
    if (auto* mirror = TheMirror()) work(*mirror);
    return;
  }
  queue->TryEnqueue([work = std::move(work)] {
    if (auto* mirror = TheMirror()) work(*mirror);
  });
}

}  // namespace

void DesktopNotifications::Shown(std::uint32_t id, const AppNotificationContent& content, bool quiet,
                                 std::vector<std::uint32_t> replaced) {
  OnUi([id, content, quiet, replaced = std::move(replaced)](Mirror& mirror) {
    mirror.Shown(id, content, quiet, replaced);
  });
}

void DesktopNotifications::Removed(std::vector<std::uint32_t> ids) {
  if (ids.empty()) return;
  OnUi([ids = std::move(ids)](Mirror& mirror) { mirror.Removed(ids); });
}

void DesktopNotifications::End() {
  auto* queue = DispatcherQueue::Ui();
  if (!queue || !queue->HasThreadAccess()) return;
  if (auto* mirror = TheMirror(false)) mirror->End();
}

void DesktopNotifications::UseSessionBus(bool named) {
  sessionBusNamed = named;
}

void DesktopNotifications::UseBus(std::optional<std::string> address) {
  OnUi([address = std::move(address)](Mirror& mirror) { mirror.Use(address); });
}

std::size_t DesktopNotifications::MirroredCount() {
  auto* mirror = DispatcherQueue::Ui() && DispatcherQueue::Ui()->HasThreadAccess() ? TheMirror() : nullptr;
  return mirror ? mirror->Count() : 0;
}

}  // namespace Mossquill

#include "DesktopNotifications.moc"
