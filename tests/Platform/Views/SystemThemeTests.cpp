/*
 * Runs SystemTheme against a fake desktop settings portal on a private session bus started for
 * each test. The fixture starts dbus-daemon, reads the bus address from the daemon's first line of
 * output, and registers FakePortal on a named connection. It then moves the portal to a thread of
 * its own, so replies arrive while the theme waits. Announce changes the stored scheme and emits
 * SettingChanged, and the tests compare the theme's Current value and Changed signal against it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <memory>

#include "Platform/Views/SystemTheme.h"

namespace Mossquill {
namespace {

// Polls done while processing events in slices of up to 20 ms, and gives up after ms milliseconds
// (10000 by default). Events must run here because the daemon's output is read through this
// thread's event loop.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The desktop's settings portal as a bus peer sees it, answering from a thread of its own while the theme
// waits for it. Without ReadOne it is a portal before version 2, whose Read wraps the value once more.
class FakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  // These fields are atomic because the test thread writes them while the portal's thread reads
  // them.
  std::atomic<std::uint32_t> Scheme{1};
  std::atomic<bool> HasReadOne{true};

 public Q_SLOTS:
  QDBusVariant ReadOne(const QString& space, const QString& key) {
    // Without ReadOne the call fails as an unknown method, and the theme must then read the value
    // through Read instead.
    if (!HasReadOne) {
      sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method"));
      return {};
    }
    return Value(space, key);
  }
  QDBusVariant Read(const QString& space, const QString& key) {
    return QDBusVariant(QVariant::fromValue(Value(space, key)));
  }

 private:
  QDBusVariant Value(const QString& space, const QString& key) {
    // Any other namespace or key gets the portal's NotFound error and an empty value.
    if (space != "org.freedesktop.appearance" || key != "color-scheme") {
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Unknown"));
      return {};
    }
    return QDBusVariant(QVariant::fromValue(static_cast<std::uint32_t>(Scheme)));
  }
};

class SystemThemePortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // --print-address=1 writes the bus address to standard output, where it is read below as the
    // first line.
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    // Without a daemon the test is skipped rather than failed.
    if (!daemon_.waitForStarted(5000)) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(WaitUntil([&] { return daemon_.canReadLine(); }));
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    auto bus = QDBusConnection::connectToBus(address_, "fake-portal");
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(
        bus.registerObject("/org/freedesktop/portal/desktop", &portal_, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
    // Once the portal is moved, calls arriving on the bus are handled on thread_, so the portal
    // can answer while the test thread is held up waiting on the theme.
    portal_.moveToThread(&thread_);
    thread_.start();
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus("fake-portal");
    // Back to this thread before its own ends, so that it ends here with the fixture.
    QThread* here = QThread::currentThread();
    // moveToThread has to be called from the object's current thread, so a blocking queued call
    // runs the move on thread_ and returns only once it is done.
    QMetaObject::invokeMethod(
        &portal_, [this, here] { portal_.moveToThread(here); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    // The daemon is killed and awaited, so it is gone before the next test starts its own.
    daemon_.kill();
    daemon_.waitForFinished();
  }

  void Announce(std::uint32_t scheme) {
    // The stored scheme is set before the signal goes out, so any read that follows the signal
    // gets the announced value.
    portal_.Scheme = scheme;
    auto signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                             "org.freedesktop.portal.Settings", "SettingChanged");
    signal << QString("org.freedesktop.appearance") << QString("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
    ASSERT_TRUE(QDBusConnection("fake-portal").send(signal));
  }

  QProcess daemon_;
  QString address_;
  QThread thread_;
  FakePortal portal_;
};

// The portal starts at scheme 1, which gives Dark. Announcing 2, then 2 again, then 1 yields only
// Light and then Dark in Changed, so a repeated value is not reported twice.
TEST_F(SystemThemePortalTest, ThePortalsPreferenceAndItsChangesDecide) {
  auto theme = SystemTheme::OnBusForTests(address_);
  EXPECT_EQ(theme->Current(), ElementTheme::Dark);
  std::vector<ElementTheme> changes;
  QObject::connect(theme.get(), &SystemTheme::Changed, [&](ElementTheme now) { changes.push_back(now); });

  Announce(2);
  ASSERT_TRUE(WaitUntil([&] { return theme->Current() == ElementTheme::Light; }));
  Announce(2);
  Announce(1);
  ASSERT_TRUE(WaitUntil([&] { return theme->Current() == ElementTheme::Dark; }));
  EXPECT_EQ(changes, (std::vector<ElementTheme>{ElementTheme::Light, ElementTheme::Dark}));
}

TEST_F(SystemThemePortalTest, AnOlderPortalIsReadAndNoPreferenceLeavesTheRegistry) {
  // With ReadOne failing, scheme 1 still reads as Dark through Read. With scheme 0, which states
  // no preference, Current equals whatever FromRegistry gives.
  portal_.HasReadOne = false;
  EXPECT_EQ(SystemTheme::OnBusForTests(address_)->Current(), ElementTheme::Dark);
  portal_.Scheme = 0;
  EXPECT_EQ(SystemTheme::OnBusForTests(address_)->Current(), SystemTheme::FromRegistry());
}

}  // namespace
}  // namespace Mossquill

#include "SystemThemeTests.moc"
