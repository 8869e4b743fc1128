#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariantMap>

#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "Support/TestFiles.h"

namespace Mossquill::Tests {

// A session bus of the test's own: dbus-daemon started on first use, ended with the object. It starts no
// service on demand: a call to a name nobody holds fails at once, rather than bringing up the machine's own
// notification server (or anything else installed) in the middle of a test.
class PrivateBus {
 public:
  PrivateBus() {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) return;
    if (!config_.open()) return;
    config_.write(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config_.flush();
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config_.fileName(), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address")});
    if (!PumpUntil([&] { return daemon_.canReadLine(); }, std::chrono::seconds(10))) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.terminate();
      daemon_.waitForFinished(5000);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool Ready() const { return !address_.isEmpty(); }
  const QString& Address() const { return address_; }

  // A connection of its own to the bus, under a name unique in this process.
  QDBusConnection Connect(const QString& name) {
    names_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QTemporaryFile config_;
  QProcess daemon_;
  QString address_;
  std::vector<QString> names_;
};

// A desktop notification server (org.freedesktop.Notifications) that keeps what it is sent; the test sends
// its signals. Runs on the test's thread, but for the late answers, which a thread of their own sends.
class FakeNotificationServer : public QDBusVirtualObject {
 public:
  ~FakeNotificationServer() override {
    for (auto& late : late_) late.join();
  }

  static inline const QString Path = QStringLiteral("/org/freedesktop/Notifications");
  static inline const QString Interface = QStringLiteral("org.freedesktop.Notifications");

  struct Notified {
    QString Summary;
    QString Body;
    QStringList Actions;
    QVariantMap Hints;
    uint Replaces = 0;
  };

  QStringList Capabilities;
  // When set, Notify is answered that long after it came, whatever the test's thread does meanwhile.
  std::optional<std::chrono::milliseconds> AnswerNotifyAfter;
  std::map<uint, Notified> Shown;
  std::vector<uint> Closed;

  // Takes the server's name on the connection.
  bool Serve(QDBusConnection& connection) {
    connection_ = &connection;
    return connection.registerVirtualObject(Path, this) && connection.registerService(Interface);
  }

  // Gives the name and the object up, as a server that ends; Serve takes them again.
  bool Stop() {
    if (!connection_) return false;
    connection_->unregisterObject(Path);
    return connection_->unregisterService(Interface);
  }

  // The server's own signal, or one sent by another connection.
  static void Signal(QDBusConnection& from, const char* name, const QVariantList& arguments) {
    auto message = QDBusMessage::createSignal(Path, Interface, QString::fromLatin1(name));
    message.setArguments(arguments);
    from.send(message);
  }
  void Signal(const char* name, const QVariantList& arguments) { Signal(*connection_, name, arguments); }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const auto member = message.member();
    const auto arguments = message.arguments();
    if (member == QLatin1String("GetCapabilities")) {
      connection.send(message.createReply(QVariant(Capabilities)));
    } else if (member == QLatin1String("Notify") && arguments.size() == 8) {
      const uint replaces = arguments[1].toUInt();
      const uint id = replaces ? replaces : next_++;
      Shown[id] = {arguments[3].toString(), arguments[4].toString(), arguments[5].toStringList(),
                   qdbus_cast<QVariantMap>(arguments[6]), replaces};
      if (AnswerNotifyAfter) {
        message.setDelayedReply(true);
        late_.emplace_back([connection, reply = message.createReply(QVariant::fromValue(id)),
                            after = *AnswerNotifyAfter]() mutable {
          std::this_thread::sleep_for(after);
          connection.send(reply);
        });
      } else {
        connection.send(message.createReply(QVariant::fromValue(id)));
      }
    } else if (member == QLatin1String("CloseNotification") && arguments.size() == 1) {
      Closed.push_back(arguments[0].toUInt());
      connection.send(message.createReply());
    } else {
      return false;
    }
    return true;
  }

 private:
  QDBusConnection* connection_ = nullptr;
  uint next_ = 100;
  std::vector<std::thread> late_;
};

}  // namespace Mossquill::Tests
