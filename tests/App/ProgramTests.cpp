// The built program as a process: off screen, in folders of its own, against the local service.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebSocket>

#include "Json.h"
#include "NotificationText.h"
#include "Platform/Activation/AppInstance.h"
#include "ReportQueue.h"
#include "Support.h"
#include "Support/PrivateBus.h"
#include "Support/StandInOpener.h"
#include "Support/VirtualDisplay.h"
#include "Support/XServer.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

// One user of the program: a home and XDG folders of its own, the service on this machine as the base.
class ProgramUser {
 public:
  explicit ProgramUser(bool lineFile) {
    std::string pattern = (std::filesystem::temp_directory_path() / "mossquill-program-XXXXXX").string();
    if (::mkdtemp(pattern.data())) home_ = pattern;
    environment_ = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "MOSSQUILL_REPORTS", "MOSSQUILL_BENCH_MARKS", "MOSSQUILL_TEST_HOME"})
      environment_.remove(QString::fromLatin1(name));
    environment_.insert("QT_QPA_PLATFORM", "offscreen");
    environment_.insert("QT_QUICK_BACKEND", "software");
    environment_.insert("HOME", QString::fromStdString(home_.string()));
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      const auto folder = home_ / name;
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), 0700);
      environment_.insert(QString::fromLatin1(name), QString::fromStdString(folder.string()));
    }
    if (lineFile) environment_.insert("MOSSQUILL_REPORTS", QString::fromStdString(ReportFile().string()));
    environment_.insert("MOSSQUILL_TEST_BASE_URL", QString::fromStdString(Service().BaseUrl()));
  }
  ~ProgramUser() {
    for (auto* process : {&running_, &second_}) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(10000);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  void Set(const char* name, const QString& value) { environment_.insert(QString::fromLatin1(name), value); }
  void Unset(const char* name) { environment_.remove(QString::fromLatin1(name)); }
  // One of the user's folders ("XDG_DATA_HOME", ...), or the home itself for an empty name.
  std::filesystem::path Folder(const char* name = "") const { return home_ / name; }
  std::filesystem::path ReportFile() const { return home_ / "reports.jsonl"; }
  std::filesystem::path DataFolder() const { return home_ / "XDG_DATA_HOME" / "Mossquill"; }
  ReportLines Reports() const { return ReportLines(ReportFile()); }

  void Start(QProcess& process, const QStringList& arguments = {}) {
    process.setProcessEnvironment(environment_);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QString::fromLatin1(MOSSQUILL_PROGRAM), arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
  }
  QProcess& Running() { return running_; }
  QProcess& Second() { return second_; }

  // Waits for the process to end; its exit code, or nothing when it did not end normally in time.
  static std::optional<int> Finish(QProcess& process, std::chrono::milliseconds limit = 30s) {
    if (!WaitUntil([&] { return process.state() == QProcess::NotRunning; }, limit)) return std::nullopt;
    if (process.exitStatus() != QProcess::NormalExit) return std::nullopt;
    return process.exitCode();
  }

 private:
  std::filesystem::path home_;
  QProcessEnvironment environment_;
  QProcess running_;
  QProcess second_;
};

TEST(ProgramTest, RunsOffScreenShowsThePanelForASecondLaunchAndQuitsOnTerm) {
  Service().Clear();
  ProgramUser user(true);
  const auto reports = user.Reports();
  user.Start(user.Running());
  ASSERT_TRUE(reports.WaitFor("launched", 90s));

  const auto launched = reports.Named("launched").at(0);
  EXPECT_EQ(Prop(launched, "started"), "True");
  EXPECT_NE(Prop(launched, "webview"), "none");
  EXPECT_EQ(Prop(launched, "background"), "False");
  EXPECT_EQ(Prop(launched, "shortcut"), "True");
  // Off screen there is no notification area to take the icon.
  EXPECT_EQ(Prop(launched, "tray"), "False");
  EXPECT_EQ(reports.Named("tray icon not added").size(), 1u);
  // A first start renders the panel off screen without showing it.
  EXPECT_TRUE(reports.Named("opened").empty());
  EXPECT_TRUE(reports.WaitFor("page loaded"));
  EXPECT_FALSE(Service().WaitForRequests("/inbox", 1).empty());

  user.Start(user.Second());
  EXPECT_EQ(ProgramUser::Finish(user.Second()), 0);
  ASSERT_TRUE(reports.WaitFor("opened"));
  const auto again = reports.Named("opened again").at(0);
  EXPECT_EQ(Prop(again, "kind"), "Launch");
  EXPECT_EQ(Prop(again, "tray"), "True");
  const auto opened = reports.Named("opened").at(0);
  EXPECT_EQ(Prop(opened, "source"), "opened again");
  EXPECT_EQ(Prop(opened, "first"), "True");
  EXPECT_EQ(Prop(opened, "page"), "Ready");

  user.Running().terminate();
  EXPECT_EQ(ProgramUser::Finish(user.Running()), 0);
  EXPECT_EQ(reports.Sequence({"launched", "opened again", "opened", "quit", "launch failed"}),
            (std::vector<std::string>{"launched", "opened again", "opened", "quit"}));
}

// The running program's page, read and driven through the engine's debugging socket as a user at the panel
// would: nothing in the program serves this.
class DebuggedPage {
 public:
  DebuggedPage() {
    QTcpServer probe;
    if (probe.listen(QHostAddress::LocalHost)) port_ = probe.serverPort();
  }
  quint16 Port() const { return port_; }

  // The value of the expression as JSON text; empty when the page could not be reached.
  std::string Eval(const std::string& expression) {
    if (!Connect()) return {};
    const int id = ++next_;
    QJsonObject params{
        {"expression", QString::fromStdString(expression)}, {"returnByValue", true}, {"awaitPromise", true}};
    socket_->sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"id", id}, {"method", "Runtime.evaluate"}, {"params", params}})
            .toJson(QJsonDocument::Compact)));
    std::optional<std::string> value;
    WaitUntil([&] {
      const auto found = answers_.find(id);
      if (found == answers_.end()) return false;
      value = found->second;
      return true;
    });
    return value.value_or("");
  }

 private:
  bool Connect() {
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) return true;
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json").arg(port_)))));
    WaitUntil([&] { return reply->isFinished(); });
    QString address;
    for (const auto target : QJsonDocument::fromJson(reply->readAll()).array())
      if (target.toObject().value("type").toString() == QLatin1String("page"))
        address = target.toObject().value("webSocketDebuggerUrl").toString();
    if (address.isEmpty()) return false;
    socket_ = std::make_unique<QWebSocket>();
    QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, [this](const QString& text) {
      const auto answer = QJsonDocument::fromJson(text.toUtf8()).object();
      if (!answer.contains("id")) return;
      const auto result = answer.value("result").toObject().value("result").toObject().value("value");
      answers_[answer.value("id").toInt()] =
          QJsonDocument(QJsonArray{result}).toJson(QJsonDocument::Compact).toStdString();
    });
    socket_->open(QUrl(address));
    return WaitUntil([&] { return socket_->state() == QAbstractSocket::ConnectedState; });
  }

  quint16 port_ = 0;
  int next_ = 0;
  std::unique_ptr<QWebSocket> socket_;
  std::map<int, std::string> answers_;
};

// The service's live connections that are open and subscribed for that device.
std::size_t Subscribed(const std::string& device) {
  const auto all = Core::JsonDocument::Parse(Service().Send("GET", "/_test/live/connections").Body);
  std::size_t count = 0;
  for (const auto& connection : all.Root().Find("connections")->Items()) {
    const auto* id = connection.Find("device");
    if (connection.Find("open")->Bool() && connection.Find("subscribed")->Bool() && id && id->IsString() &&
        id->String() == device)
      ++count;
  }
  return count;
}

// The last characters of a text, for a failure's message.
std::string LastOf(const std::string& text, std::size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

// The device id the service gave in its answers to the registrations so far (the last one).
std::string RegisteredDevice() {
  const auto all = Core::JsonDocument::Parse(Service().Send("GET", "/_test/live/connections").Body);
  std::string device;
  for (const auto& connection : all.Root().Find("connections")->Items())
    if (const auto* id = connection.Find("device"); id && id->IsString()) device = id->String();
  return device;
}

// The notification the desktop's server was sent about that subject, if any.
std::optional<uint> ShownAbout(const Tests::FakeNotificationServer& desktop, const std::string& subject) {
  for (const auto& [id, shown] : desktop.Shown)
    if (shown.Body.contains(QString::fromStdString(subject))) return id;
  return std::nullopt;
}

// The "done" actions the service was sent.
std::size_t DoneActions() {
  std::size_t count = 0;
  for (const auto& request : Service().Requests())
    if (request.Path.ends_with("/notification-action") &&
        request.Body.find(R"("action":"done")") != std::string::npos)
      ++count;
  return count;
}

// Clicks the notification's "Done" on the desktop's server until the service was sent it; whether it was.
// The program learns the server's id from the answer to its call, which may come after the test saw the
// call: the click is repeated until it counts (the notifier takes a repeated click once).
bool ClickDone(Tests::FakeNotificationServer& desktop, uint id) {
  const QStringList actions = desktop.Shown[id].Actions;
  const auto done = actions.indexOf(QStringLiteral("Done"));
  EXPECT_GT(done, 0) << actions.join(',').toStdString();
  if (done <= 0) return false;
  QTimer clicking;
  QObject::connect(&clicking, &QTimer::timeout, [&] {
    desktop.Signal("ActionInvoked", {id, actions[done - 1]});
  });
  clicking.start(300);
  return WaitUntil([&] { return DoneActions() > 0; });
}

// Assistive technology as the desktop runs it (AT-SPI), on the test's bus: it takes the name of the
// desktop's accessibility bus launcher (org.a11y.Bus), which sends the program's accessibility to that same
// bus, then reads the program's tree there and presses a button through the button's own action, as a
// screen reader does. Start it once the program's windows are up: with accessibility on from the start,
// Qt 6.4 reads every Quick item of the program as a plain filler, without role, name or action.
class ScreenReader : public QDBusVirtualObject {
 public:
  ~ScreenReader() override {
    if (!connection_) return;
    connection_->unregisterService(QStringLiteral("org.a11y.Bus"));
    connection_->unregisterObject(QStringLiteral("/org/a11y/bus"));
  }

  // Serves the launcher on the connection, naming the bus at that address as the accessibility bus.
  bool Start(QDBusConnection& connection, const QString& address) {
    connection_ = &connection;
    address_ = address;
    return connection.registerVirtualObject(QStringLiteral("/org/a11y/bus"), this) &&
           connection.registerService(QStringLiteral("org.a11y.Bus"));
  }

  // Whether the windows of the process show a push button of that accessible name.
  bool Shows(qint64 pid, const QString& name) const { return Find(pid, name).has_value(); }
  // Presses that button once; whether it was there and took the press.
  bool Press(qint64 pid, const QString& name) const {
    const auto button = Find(pid, name);
    if (!button) return false;
    const auto pressed =
        Call(*button, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
    return pressed.type() == QDBusMessage::ReplyMessage && pressed.arguments().value(0).toBool();
  }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QLatin1String("GetAddress")) return false;
    connection.send(message.createReply(address_));
    return true;
  }

 private:
  static inline const QString Accessible = QStringLiteral("org.a11y.atspi.Accessible");
  struct Node {
    QString Bus;
    QString Path;
  };

  QDBusMessage Call(const Node& node, const QString& interface, const QString& member,
                    const QVariantList& arguments = {}) const {
    auto message = QDBusMessage::createMethodCall(node.Bus, node.Path, interface, member);
    message.setArguments(arguments);
    // The program may call the test's notification server meanwhile: the test's loop keeps running.
    return connection_->call(message, QDBus::BlockWithGui, 10000);
  }
  std::optional<std::vector<Node>> Children(const Node& node) const {
    const auto reply = Call(node, Accessible, QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    std::vector<Node> children;
    const auto list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      QString bus;
      QDBusObjectPath path;
      list.beginStructure();
      list >> bus >> path;
      list.endStructure();
      children.push_back({bus, path.path()});
    }
    list.endArray();
    return children;
  }
  QString Role(const Node& node) const {
    return Call(node, Accessible, QStringLiteral("GetRoleName")).arguments().value(0).toString();
  }
  QString Name(const Node& node) const {
    const auto reply = Call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                            {Accessible, QStringLiteral("Name")});
    return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
  }

  // Walks the tree of the process's application, breadth first, for the push button.
  std::optional<Node> Find(qint64 pid, const QString& name) const {
    std::deque<Node> waiting;
    auto* bus = connection_->interface();
    for (const auto& unique : bus->registeredServiceNames().value()) {
      if (!unique.startsWith(QLatin1Char(':')) || qint64(bus->servicePid(unique).value()) != pid) continue;
      // Of the process's connections, the one that serves the tree.
      const Node root{unique, QStringLiteral("/org/a11y/atspi/accessible/root")};
      if (Children(root)) waiting.push_back(root);
    }
    for (int visited = 0; !waiting.empty() && visited < 5000; ++visited) {
      const Node node = waiting.front();
      waiting.pop_front();
      const QString role = Role(node);
      if (role == QLatin1String("push button") && Name(node) == name) return node;
      // The page is the web engine's own tree; the test reads it through the engine's debugging socket.
      if (role == QLatin1String("web document")) continue;
      for (auto& child : Children(node).value_or(std::vector<Node>{})) waiting.push_back(std::move(child));
    }
    return std::nullopt;
  }

  QDBusConnection* connection_ = nullptr;
  QString address_;
};

// The mail road's stage: a bus of its own with a desktop notification server on it, the live service
// reset, and a user whose program's page the test reads through the engine's debugging socket. A test sets
// what else it needs on user_, then starts the program.
class ProgramMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.Ready()) << "dbus-daemon did not start";
    connection_ = bus_.Connect(QStringLiteral("program-fake-server"));
    desktop_.Capabilities = {QStringLiteral("actions"), QStringLiteral("body")};
    ASSERT_TRUE(desktop_.Serve(connection_));
    Service().Clear();
    ASSERT_EQ(
        Service().Send("POST", "/_test/live/reset", "{}", {{"Content-Type", "application/json"}}).Status,
        200);
    ASSERT_NE(page_.Port(), 0);
    user_.Set("DBUS_SESSION_BUS_ADDRESS", bus_.Address());
    user_.Set("MOSSQUILL_TEST_CERTIFICATE", QString::fromStdString(ServiceCertificate().string()));
    user_.Set("QTWEBENGINE_REMOTE_DEBUGGING", QStringLiteral("127.0.0.1:%1").arg(page_.Port()));
  }
  void TearDown() override { connection_ = QDBusConnection(QString()); }

  // The page's own words: its delivery state and the signed-in user's name, as JSON.
  std::string Delivery() { return page_.Eval("document.getElementById('desktop-state').dataset.delivery"); }
  std::string Account() { return page_.Eval("document.getElementById('account-user')?.textContent"); }
  std::optional<uint> Shown(const std::string& subject) const { return ShownAbout(desktop_, subject); }
  // Signs in on the loaded page and waits until the page says mail is on and the service holds one
  // subscription of the device the program registered, which device is set to.
  void SignIn(std::string& device) {
    page_.Eval("location.href = '/signin'");
    ASSERT_TRUE(WaitUntil([&] { return Delivery() == R"(["on"])"; }, 60s)) << Delivery();
    device = RegisteredDevice();
    ASSERT_FALSE(device.empty());
    ASSERT_TRUE(WaitUntil([&] { return Subscribed(device) == 1; }));
  }
  // Notifications with the fixed texts of the test (and of the welcome) that the server was sent.
  std::size_t TestNotifications() const {
    std::size_t count = 0;
    for (const auto& [id, shown] : desktop_.Shown)
      count += shown.Summary.toStdString() == Core::NotificationText::TestTitle &&
               shown.Body.toStdString() == Core::NotificationText::TestBody;
    return count;
  }

  Tests::PrivateBus bus_;
  QDBusConnection connection_{QString()};
  Tests::FakeNotificationServer desktop_;
  ProgramUser user_{true};
  DebuggedPage page_;
};

// The whole road in the built program: a sign-in on its page registers the device, a mail pushed by the
// service reaches the desktop's notification server, its "Done" reaches the service, signing out on the page
// stops the mail and signing in with its form brings it back; a device dropped by the service comes back when
// the page asks; a restart keeps the session and the device.
TEST_F(ProgramMailTest, LiveMailFromSignInToTheDesktopAndBack) {
  const auto reports = user_.Reports();
  user_.Start(user_.Running());
  ASSERT_TRUE(reports.WaitFor("page loaded", 90s));
  const auto push = [](const std::string& subject) {
    return Service().Send("POST", "/_test/mail?subject=" + subject).Body;
  };

  page_.Eval("location.href = '/signin'");
  const auto registered = Service().WaitForRequests("/api/me/windows-device", 1, 60s);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_NE(registered[0].Body.find(R"("install":")"), std::string::npos) << registered[0].Body;
  ASSERT_TRUE(WaitUntil([&] { return Delivery() == R"(["on"])"; }));
  const std::string device = RegisteredDevice();
  ASSERT_FALSE(device.empty());
  EXPECT_TRUE(WaitUntil([&] { return Subscribed(device) == 1; }));

  EXPECT_EQ(push("Lunch"), R"({"delivered":1})");
  ASSERT_TRUE(WaitUntil([&] { return Shown("Lunch").has_value(); }));
  ASSERT_TRUE(ClickDone(desktop_, *Shown("Lunch")));
  EXPECT_EQ(DoneActions(), 1u);

  // The page's own buttons: "Sign out" beside the name, then "Sign in" with the name in the box.
  page_.Eval("document.getElementById('signout-button').click(); 0");
  ASSERT_TRUE(WaitUntil([&] { return Delivery() == R"(["signedOut"])"; }));
  EXPECT_TRUE(WaitUntil([&] { return Subscribed(device) == 0; }));
  EXPECT_EQ(push("Unseen"), R"({"delivered":0})");

  ASSERT_TRUE(
      WaitUntil([&] { return page_.Eval("!!document.getElementById('signin-button')") == "[true]"; }));
  page_.Eval(
      "document.querySelector('#signin input[name=user]').value = 'Grace';"
      "document.getElementById('signin-button').click(); 0");
  ASSERT_TRUE(WaitUntil([&] { return Delivery() == R"(["on"])"; }));
  EXPECT_TRUE(WaitUntil([&] { return Account() == R"(["Grace"])"; })) << Account();
  const std::string again = RegisteredDevice();
  EXPECT_TRUE(WaitUntil([&] { return Subscribed(again) == 1; }));
  EXPECT_EQ(push("Again"), R"({"delivered":1})");
  EXPECT_TRUE(WaitUntil([&] { return Shown("Again").has_value(); }));
  EXPECT_FALSE(Shown("Unseen").has_value());

  // The service drops the device: the next ticket is refused and the page hears "removed".
  Service().AnswerNext("/api/me/windows-device/" + again + "/live", 404, 1,
                       R"({"error":"device_not_found"})");
  ASSERT_EQ(Service()
                .Send("POST", "/_test/live/close", R"({"code":1012})", {{"Content-Type", "application/json"}})
                .Status,
            200);
  ASSERT_TRUE(WaitUntil([&] { return Delivery() == R"(["removed"])"; }, 90s));
  const std::string answer =
      page_.Eval("mossquillBridge.request('turnBackOn').then(function (a) { return a.delivery; })");
  EXPECT_FALSE(answer.empty());
  ASSERT_TRUE(WaitUntil([&] { return Delivery() == R"(["on"])"; }));
  EXPECT_TRUE(WaitUntil([&] { return Subscribed(again) == 1; }));

  // A restart keeps the session: the same device goes live again.
  user_.Running().terminate();
  ASSERT_EQ(ProgramUser::Finish(user_.Running()), 0);
  Service().Clear();
  user_.Start(user_.Running());
  ASSERT_TRUE(WaitUntil([&] { return Delivery() == R"(["on"])"; }, 90s))
      << "the page says " << Delivery() << "; the program's reports end with:\n"
      << LastOf(ReadText(user_.ReportFile()), 4000);
  EXPECT_TRUE(WaitUntil([&] { return Subscribed(again) == 1; }));
  EXPECT_EQ(push("Restarted"), R"({"delivered":1})");
  EXPECT_TRUE(WaitUntil([&] { return Shown("Restarted").has_value(); }));

  user_.Running().terminate();
  EXPECT_EQ(ProgramUser::Finish(user_.Running()), 0);
}

// Asked to end, the program closes on the desktop's server every notification it showed: the server could not
// start it again for a click, so one left behind would take its answer nowhere.
TEST_F(ProgramMailTest, EndingClosesEveryNotificationOnTheDesktop) {
  const auto reports = user_.Reports();
  user_.Start(user_.Running());
  ASSERT_TRUE(reports.WaitFor("page loaded", 90s));
  std::string device;
  ASSERT_NO_FATAL_FAILURE(SignIn(device));
  for (const char* subject : {"Lunch", "Dinner"})
    EXPECT_EQ(Service().Send("POST", std::string("/_test/mail?subject=") + subject).Body,
              R"({"delivered":1})");
  ASSERT_TRUE(WaitUntil([&] { return Shown("Lunch") && Shown("Dinner"); }));
  ASSERT_TRUE(desktop_.Closed.empty());

  user_.Running().terminate();
  ASSERT_EQ(ProgramUser::Finish(user_.Running()), 0);
  const auto allClosed = [&] {
    for (const auto& [id, shown] : desktop_.Shown)
      if (std::find(desktop_.Closed.begin(), desktop_.Closed.end(), id) == desktop_.Closed.end())
        return false;
    return true;
  };
  EXPECT_TRUE(WaitUntil(allClosed)) << desktop_.Shown.size() << " shown, " << desktop_.Closed.size()
                                    << " closed";
  EXPECT_GE(desktop_.Shown.size(), 2u);
}

// A new user's check that notifications work: "Send a test" in Settings, pressed through the button's own
// action, asks the service for a test for this device, which comes back over the live connection as the
// test notification on the desktop's notification server.
TEST_F(ProgramMailTest, SendATestFromSettingsShowsTheTestNotification) {
  Tests::VirtualDisplay display;
  ASSERT_TRUE(display.Start());
  user_.Set("DISPLAY", QString::fromStdString(display.Name));
  user_.Set("QT_QPA_PLATFORM", QStringLiteral("xcb"));
  // Qt then takes the accessibility bus without asking the launcher whether a screen reader is on.
  user_.Set("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", QStringLiteral("1"));
  // The user turned the icon off, so starting the program again opens Settings.
  std::filesystem::create_directories(user_.DataFolder());
  Tests::WriteText(user_.DataFolder() / "settings.json", R"({"showInTray":false})");
  const auto reports = user_.Reports();
  user_.Start(user_.Running());
  ASSERT_TRUE(reports.WaitFor("page loaded", 90s));

  std::string device;
  ASSERT_NO_FATAL_FAILURE(SignIn(device));
  // The first registration welcomes with the test's texts.
  ASSERT_TRUE(WaitUntil([&] { return TestNotifications() == 1; }));

  user_.Start(user_.Second());
  EXPECT_EQ(ProgramUser::Finish(user_.Second()), 0);
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& opened : reports.Named("window opened"))
      if (Prop(opened, "window") == "settings") return true;
    return false;
  }));
  ScreenReader reader;
  ASSERT_TRUE(reader.Start(connection_, bus_.Address()));
  const qint64 program = user_.Running().processId();
  ASSERT_TRUE(WaitUntil([&] { return reader.Shows(program, QStringLiteral("Send a test")); }));
  ASSERT_TRUE(reader.Press(program, QStringLiteral("Send a test")));

  const auto asked = Service().WaitForRequests("/api/me/push-devices/test", 1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Body, R"({"deviceId":")" + device + R"("})");
  EXPECT_TRUE(WaitUntil([&] { return TestNotifications() == 2; }))
      << "the program's reports end with:\n"
      << LastOf(ReadText(user_.ReportFile()), 4000);

  user_.Running().terminate();
  EXPECT_EQ(ProgramUser::Finish(user_.Running()), 0);
}

// A desktop without an opener of its own (openbox, i3): xdg-open in its generic mode, and a default browser
// that stands in for a real one. It follows the service's redirects and hands an address of any other scheme
// back to xdg-open, as a browser hands on a link it cannot show.
void UseGenericDesktopWithBrowser(ProgramUser& user, const std::string& display) {
  const auto browser = user.Folder("bin") / "stand-in-browser";
  std::filesystem::create_directories(browser.parent_path());
  Tests::WriteText(
      browser,
      "#!/bin/sh\n"
      "address=\"$1\"\n"
      "for hop in 1 2 3 4 5; do\n"
      "  case \"$address\" in\n"
      "    http://*|https://*) ;;\n"
      "    *) exec xdg-open \"$address\" ;;\n"
      "  esac\n"
      "  address=$(curl --silent --noproxy '*' --output /dev/null --dump-header - -- \"$address\" |\n"
      "    sed -n 's/^[Ll]ocation: *//p' | tr -d '\\r')\n"
      "  [ -n \"$address\" ] || exit 1\n"
      "done\n"
      "exit 1\n");
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  const auto applications = user.Folder("XDG_DATA_HOME") / "applications";
  std::filesystem::create_directories(applications);
  Tests::WriteText(applications / "stand-in-browser.desktop",
                   "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + browser.string() +
                       " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
  Tests::WriteText(user.Folder("XDG_CONFIG_HOME") / "mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop;\n"
                   "x-scheme-handler/https=stand-in-browser.desktop;\n");
  // Nothing names a desktop whose own opener xdg-open would use instead, nor another browser.
  for (const char* name :
       {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
        "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "BROWSER"})
    user.Unset(name);
  user.Set("DISPLAY", QString::fromStdString(display));
  user.Set("QT_QPA_PLATFORM", QStringLiteral("xcb"));
}

// The road a new user walks, on the desktop's own terms: "Sign in with Google" on the page goes to the
// desktop's default browser, the browser follows the service to the program's link and hands it back
// through the desktop, the copy that starts hands it to the running one, the panel finishes the sign-in,
// the device goes live, and a pushed mail's "Done" reaches the service.
TEST_F(ProgramMailTest, GoogleSignInThroughTheDesktopsBrowserToAnAnsweredNotification) {
  Tests::VirtualDisplay display;
  ASSERT_TRUE(display.Start());
  UseGenericDesktopWithBrowser(user_, display.Name);
  const auto activations = user_.Folder("activations.txt");
  user_.Set("MOSSQUILL_TEST_ACTIVATIONS", QString::fromStdString(activations.string()));
  const auto reports = user_.Reports();
  user_.Start(user_.Running());
  ASSERT_TRUE(reports.WaitFor("page loaded", 90s));
  EXPECT_TRUE(WaitUntil([&] { return Delivery() == R"(["signedOut"])"; })) << Delivery();

  page_.Eval("document.getElementById('google').click(); 0");
  ASSERT_TRUE(reports.WaitFor("google sign-in started"));
  const auto finish = Service().WaitForRequests("/api/windows/google/finish", 1, 90s);
  ASSERT_EQ(finish.size(), 1u);
  // The browser, not the panel, asked the start page_.
  const auto started = Service().Requests("/api/windows/google");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(started[0].Header("User-Agent").value_or("").starts_with("curl/"))
      << started[0].Header("User-Agent").value_or("");
  // The desktop started a second copy with the link, which handed it to the running one.
  ASSERT_TRUE(WaitUntil([&] { return !ReadText(activations).empty(); }));
  const std::string lines = ReadText(activations);
  const auto handed = AppInstance::Decode(lines.substr(0, lines.find('\n')));
  ASSERT_TRUE(handed.has_value()) << lines;
  ASSERT_EQ(handed->Args.size(), 1u);
  const std::string token = finish[0].Query.substr(0, finish[0].Query.find('&'));
  EXPECT_EQ(handed->Args[0].rfind("mossquill-windows://signed-in?" + token + "&", 0), 0u)
      << handed->Args[0] << " / " << token;
  EXPECT_EQ(reports.Named("google sign-in handed over").size(), 1u);

  ASSERT_TRUE(WaitUntil([&] { return Delivery() == R"(["on"])"; }, 60s)) << Delivery();
  EXPECT_TRUE(WaitUntil([&] { return Account() == R"(["ada"])"; })) << Account();
  const std::string device = RegisteredDevice();
  ASSERT_FALSE(device.empty());
  ASSERT_TRUE(WaitUntil([&] { return Subscribed(device) == 1; }));

  EXPECT_EQ(Service().Send("POST", "/_test/mail?subject=Welcome").Body, R"({"delivered":1})");
  ASSERT_TRUE(WaitUntil([&] { return Shown("Welcome").has_value(); }));
  ASSERT_TRUE(ClickDone(desktop_, *Shown("Welcome")));
  EXPECT_EQ(DoneActions(), 1u);

  user_.Running().terminate();
  EXPECT_EQ(ProgramUser::Finish(user_.Running()), 0);
}

// The user's desktop for a day: openbox, a tray host that comes after the program, the notification server.
// The program's windows and its tray icon are found, clicked and read on the X server as a user meets them.
class DayOnTheDesktop {
 public:
  explicit DayOnTheDesktop(const std::string& display)
      : name_(display),
        server_(display.c_str()),
        openbox_(server_, display, [](const auto& done, auto limit) {
          return WaitUntil(done, std::chrono::duration_cast<std::chrono::milliseconds>(limit));
        }) {}

  bool Ready() const { return server_.Connected() && openbox_.Running(); }
  Tests::ServerView& Server() { return server_; }

  // The tray host comes: trayer takes the notification area's selection.
  bool StartTrayHost() {
    trayer_ = std::make_unique<Tests::DesktopProgram>(name_, Tests::TrayerCommand());
    return WaitUntil([&] { return server_.Owned("_NET_SYSTEM_TRAY_S0"); }, 30s);
  }

  // The process's icon as the tray host shows it: its small window, taken into the host (the window manager
  // frames none of the process's small windows; its menus and tips stand on the root).
  std::optional<xcb_window_t> TrayIcon(qint64 pid) {
    for (auto window : server_.ShownWindowsOf(pid)) {
      const auto size = server_.SizeOf(window);
      if (size.width() <= 64 && size.height() <= 64 && server_.ParentOf(window) != server_.Root())
        return window;
    }
    return std::nullopt;
  }
  // The process's windows, for a failure's message.
  std::string Describe(qint64 pid) {
    std::string all;
    for (auto window : server_.WindowsOf(pid)) {
      const auto size = server_.SizeOf(window);
      all += "'" + server_.Title(window) + "' " + std::to_string(size.width()) + "x" +
             std::to_string(size.height()) + (server_.Viewable(window) ? " shown" : " hidden") +
             (server_.OverrideRedirect(window) ? " popup" : "") + "; ";
    }
    return all;
  }
  // A popup menu of the process on the screen.
  bool MenuShown(qint64 pid) {
    for (auto window : server_.ShownWindowsOf(pid))
      if (server_.OverrideRedirect(window) && server_.SizeOf(window).height() > 64) return true;
    return false;
  }
  // The process's window with that title, shown or not.
  std::optional<xcb_window_t> Titled(qint64 pid, const std::string& title) {
    for (auto window : server_.WindowsOf(pid))
      if (server_.Title(window) == title) return window;
    return std::nullopt;
  }

 private:
  std::string name_;
  Tests::ServerView server_;
  Tests::Openbox openbox_;
  std::unique_ptr<Tests::DesktopProgram> trayer_;
};

// The reports of that name whose property has that value.
std::size_t CountOf(const ReportLines& reports, const std::string& name, const std::string& property,
                    const std::string& value) {
  std::size_t count = 0;
  for (const auto& report : reports.Named(name)) count += Prop(report, property) == value;
  return count;
}

// A user's day with the tray: the program starts before the desktop's tray host, gets its icon when the host
// comes, and the icon, the panel and Settings keep answering after a mail, a minimise and a click on the
// band.
TEST_F(ProgramMailTest, ADayWithTheTrayIconThePanelAndSettings) {
  Tests::VirtualDisplay display;
  ASSERT_TRUE(display.Start());
  DayOnTheDesktop desktop(display.Name);
  ASSERT_TRUE(desktop.Ready()) << "openbox did not take the display";
  auto& server = desktop.Server();
  user_.Set("DISPLAY", QString::fromStdString(display.Name));
  user_.Set("QT_QPA_PLATFORM", QStringLiteral("xcb"));
  std::filesystem::create_directories(user_.DataFolder());
  Tests::WriteText(user_.DataFolder() / "settings.json", R"({"firstRunShown":true})");
  const auto reports = user_.Reports();
  // Started at sign-in, as the autostart entry starts it: in the background.
  user_.Start(user_.Running(), {"--background"});
  ASSERT_TRUE(reports.WaitFor("launched", 90s));
  EXPECT_EQ(Prop(reports.Named("launched").at(0), "tray"), "False");
  const qint64 program = user_.Running().processId();

  // The tray host starts after the program: the icon comes to it.
  ASSERT_TRUE(desktop.StartTrayHost()) << "trayer did not take the notification area";
  std::optional<xcb_window_t> icon;
  ASSERT_TRUE(WaitUntil([&] { return (icon = desktop.TrayIcon(program)).has_value(); }, 30s))
      << "no icon in the tray host; the program's windows: " << desktop.Describe(program);
  const QPoint iconAt = server.PlaceOf(*icon).center();

  ASSERT_TRUE(reports.WaitFor("page loaded", 90s));
  page_.Eval("location.href = '/signin'");
  ASSERT_TRUE(WaitUntil([&] { return Delivery() == R"(["on"])"; }, 60s)) << Delivery();
  ASSERT_TRUE(WaitUntil([&] { return Subscribed(RegisteredDevice()) == 1; }));

  // A mail while the panel is hidden: the icon takes its dot.
  const QImage plain = server.Image(*icon);
  ASSERT_FALSE(plain.isNull());
  EXPECT_EQ(Service().Send("POST", "/_test/mail?subject=Lunch").Body, R"({"delivered":1})");
  ASSERT_TRUE(WaitUntil([&] { return Shown("Lunch").has_value(); }));
  ASSERT_TRUE(WaitUntil([&] { return server.Image(*icon) != plain; })) << "no dot on the icon";

  // Settings from the icon's menu: the last lines of the menu are Settings, About and Quit.
  const auto chooseSettings = [&](std::size_t times) {
    server.Click(iconAt, 3);
    ASSERT_TRUE(WaitUntil([&] { return desktop.MenuShown(program); })) << "no menu on a right click";
    for (int up = 0; up < 3; ++up) server.Key(0xff52);
    server.Key(0xff0d);
    ASSERT_TRUE(WaitUntil([&] { return CountOf(reports, "tray menu", "item", "Settings") == times; }));
  };
  ASSERT_NO_FATAL_FAILURE(chooseSettings(1));
  ASSERT_TRUE(WaitUntil([&] { return CountOf(reports, "window opened", "window", "settings") == 1; }));

  // A left click opens the panel, which clears the dot.
  server.Click(iconAt, 1);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(reports, "opened", "source", "tray icon") == 1; }))
      << "no panel on a left click";
  EXPECT_TRUE(WaitUntil([&] { return server.Image(*icon) == plain; })) << "the dot stayed";

  // A click on the panel's pin, then Escape: the panel hides.
  std::optional<xcb_window_t> panel;
  ASSERT_TRUE(WaitUntil([&] {
    panel = desktop.Titled(program, "Mossquill");
    return panel && server.Viewable(*panel);
  }));
  const QRect place = server.PlaceOf(*panel);
  // Clicked once the panel has drawn itself, as a user sees it: the same twice in a row.
  QImage drawn;
  ASSERT_TRUE(WaitUntil([&] {
    QImage now = server.Image(*panel);
    const bool settled = !now.isNull() && now == drawn;
    drawn = std::move(now);
    return settled;
  }));
  // The pin stands left of the menu button, at the band's right end beside the caption's close button.
  server.Click(QPoint(place.right() - 102, place.top() + 14), 1);
  ASSERT_TRUE(WaitUntil([&] {
    const auto settings = ReadText(user_.DataFolder() / "settings.json");
    return settings.find(R"("keepOpen":true)") != std::string::npos ||
           settings.find(R"("keepOpen": true)") != std::string::npos;
  })) << "the click missed the pin";
  server.Key(0xff1b);
  EXPECT_TRUE(WaitUntil([&] { return CountOf(reports, "hidden", "source", "esc") == 1; }))
      << "Escape did not hide the panel";

  // Settings minimised, then asked for again from the menu, comes back.
  std::optional<xcb_window_t> settings;
  ASSERT_TRUE(
      WaitUntil([&] { return (settings = desktop.Titled(program, "Mossquill Settings")).has_value(); }));
  server.Iconify(*settings);
  ASSERT_TRUE(WaitUntil([&] { return server.WmState(*settings) == 3u; })) << "openbox did not iconify it";
  ASSERT_NO_FATAL_FAILURE(chooseSettings(2));
  EXPECT_TRUE(WaitUntil([&] { return server.WmState(*settings) == 1u && server.Viewable(*settings); }))
      << "Settings stayed minimised";

  // The panel again; the band's menu, then a click in the page: the menu closes. It drops from the band
  // at the menu button, over the page's top right.
  server.Click(iconAt, 1);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(reports, "opened", "source", "tray icon") == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return server.Viewable(*panel); }));
  const QRect shownAt = server.PlaceOf(*panel);
  const QPoint menuButton(shownAt.width() - 64, 14);
  const QRect menuArea(shownAt.width() - 220, 40, 160, 110);
  const auto menuAreaLooks = [&] { return server.Image(*panel).copy(menuArea); };
  // As it looks once the panel has drawn itself: the same twice in a row.
  QImage menuClosed;
  ASSERT_TRUE(WaitUntil([&] {
    QImage now = menuAreaLooks();
    const bool settled = !now.isNull() && now == menuClosed;
    menuClosed = std::move(now);
    return settled;
  }));
  server.Click(shownAt.topLeft() + menuButton, 1);
  ASSERT_TRUE(WaitUntil([&] { return menuAreaLooks() != menuClosed; })) << "no menu on a click on its button";
  server.Click(shownAt.topLeft() + QPoint(shownAt.width() / 3, shownAt.height() - 40), 1);
  EXPECT_TRUE(WaitUntil([&] { return menuAreaLooks() == menuClosed; }))
      << "the band's menu stayed open after a click in the page";

  // The page fails to load and its card shows; Escape hides the panel over it.
  const std::string path = page_.Eval("location.pathname");
  ASSERT_GT(path.size(), 4u) << path;
  Service().AnswerNext(path.substr(2, path.size() - 4), 503);
  page_.Eval("location.reload(); 0");
  ASSERT_TRUE(WaitUntil([&] { return !reports.Named("page didn't load").empty(); }, 60s))
      << "the page did not fail";
  server.Key(0xff1b);
  EXPECT_TRUE(WaitUntil([&] { return CountOf(reports, "hidden", "source", "esc") == 2; }))
      << "Escape did not hide the panel over the card";
  // The panel again, and "Reload" from the band's menu: the inbox answers again.
  server.Click(iconAt, 1);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(reports, "opened", "source", "tray icon") == 3; }));
  server.Click(shownAt.topLeft() + menuButton, 1);
  ASSERT_TRUE(WaitUntil([&] { return menuAreaLooks() != menuClosed; })) << "no menu on a click on its button";
  server.Click(shownAt.topLeft() + QPoint(shownAt.width() - 136, 51), 1);
  ASSERT_TRUE(WaitUntil([&] { return Delivery() == R"(["on"])"; }, 60s)) << Delivery();

  // Another mail, then "Sign out" on the page: nothing of the signed-out account stays on the desktop.
  EXPECT_EQ(Service().Send("POST", "/_test/mail?subject=Tea").Body, R"({"delivered":1})");
  ASSERT_TRUE(WaitUntil([&] { return Shown("Tea").has_value(); }));
  const auto closed = [&](uint id) {
    return std::find(desktop_.Closed.begin(), desktop_.Closed.end(), id) != desktop_.Closed.end();
  };
  ASSERT_FALSE(closed(*Shown("Lunch")));
  page_.Eval("document.getElementById('signout-button').click(); 0");
  ASSERT_TRUE(WaitUntil([&] { return Delivery() == R"(["signedOut"])"; }, 60s)) << Delivery();
  EXPECT_TRUE(WaitUntil([&] {
    return std::ranges::all_of(desktop_.Shown, [&](const auto& shown) { return closed(shown.first); });
  })) << "the signed-out account's mail stayed on the desktop";

  user_.Running().terminate();
  EXPECT_EQ(ProgramUser::Finish(user_.Running()), 0);
}

// The server's notifications about that subject (each call to show one counts).
std::size_t NotifiedAbout(const Tests::FakeNotificationServer& desktop, const std::string& subject) {
  std::size_t count = 0;
  for (const auto& [id, shown] : desktop.Shown) count += shown.Body.contains(QString::fromStdString(subject));
  return count;
}

// A user's day with notifications: two mails, one opened from its notification; the desktop's notification
// server gone while a mail comes and back after it; then a quit while a link's opener is still at work.
// Nothing is lost on the way and nothing of the program's is left on the desktop.
TEST_F(ProgramMailTest, ADayOfNotificationsLosesNothingAndLeavesNothingBehind) {
  const auto release = user_.Folder("release-opener");
  // An opener that hands the link on and never answers while the test runs (nor outlives the user's home).
  Tests::StandInOpener opener("while [ -d '" + user_.Folder().string() + "' ] && [ ! -e '" +
                              release.string() + "' ]; do sleep 0.2; done");
  const struct Release {
    std::filesystem::path File;
    ~Release() { Tests::WriteText(File, "go"); }
  } releaseAtTheEnd{release};
  user_.Set("PATH", qEnvironmentVariable("PATH"));
  const auto reports = user_.Reports();
  user_.Start(user_.Running());
  ASSERT_TRUE(reports.WaitFor("page loaded", 90s));
  page_.Eval("location.href = '/signin'");
  ASSERT_TRUE(WaitUntil([&] { return Delivery() == R"(["on"])"; }, 60s)) << Delivery();
  ASSERT_TRUE(WaitUntil([&] { return Subscribed(RegisteredDevice()) == 1; }));
  const auto push = [](const std::string& subject) {
    return Service().Send("POST", "/_test/mail?subject=" + subject).Body;
  };

  // Two mails; "Open" on the first shows the panel on it and takes its notification off the desktop.
  EXPECT_EQ(push("Lunch"), R"({"delivered":1})");
  EXPECT_EQ(push("Dinner"), R"({"delivered":1})");
  ASSERT_TRUE(WaitUntil([&] { return Shown("Lunch") && Shown("Dinner"); }));
  const uint lunch = *Shown("Lunch");
  const auto closed = [&](uint id) {
    return std::find(desktop_.Closed.begin(), desktop_.Closed.end(), id) != desktop_.Closed.end();
  };
  QTimer opening;
  QObject::connect(&opening, &QTimer::timeout, [&] {
    desktop_.Signal("ActionInvoked", {lunch, QStringLiteral("default")});
  });
  opening.start(300);
  EXPECT_TRUE(WaitUntil([&] { return closed(lunch); })) << "Open left its notification on the desktop";
  opening.stop();
  EXPECT_TRUE(reports.WaitFor("opened"));
  // The panel shows the mail's own page, not the card of a page that did not load.
  EXPECT_TRUE(WaitUntil(
      [&] { return page_.Eval("document.getElementById('mail-subject')?.textContent") == R"(["Lunch"])"; },
      60s))
      << "the panel shows " << page_.Eval("location.href") << ": " << page_.Eval("document.body.innerText");
  EXPECT_TRUE(reports.Named("page didn't load").empty());

  // The server goes; a mail comes meanwhile; a server comes back and shows it, and what is still current.
  const auto before = desktop_.Shown;
  ASSERT_TRUE(desktop_.Stop());
  EXPECT_EQ(push("Tea"), R"({"delivered":1})");
  // The program noticed: its log says so, once.
  const auto logged = [&] {
    std::string all;
    std::error_code ignored;
    for (const auto& file : std::filesystem::directory_iterator(user_.DataFolder() / "logs", ignored))
      all += ReadText(file.path());
    return all;
  };
  ASSERT_TRUE(WaitUntil(
      [&] { return logged().find("notifications not shown on the desktop") != std::string::npos; }));
  ASSERT_TRUE(desktop_.Serve(connection_));
  EXPECT_TRUE(WaitUntil([&] { return Shown("Tea").has_value(); })) << "the mail was lost";
  EXPECT_TRUE(WaitUntil([&] { return NotifiedAbout(desktop_, "Dinner") == 2; }));
  EXPECT_EQ(NotifiedAbout(desktop_, "Lunch"), 1u) << "a notification the user acted on came back";

  // A link goes out to the desktop's opener, which is still at work when the user quits.
  page_.Eval("location.href = 'https://elsewhere.example/page'");
  ASSERT_TRUE(
      WaitUntil([&] { return opener.Given().find("https://elsewhere.example/page") != std::string::npos; }));
  // Ending at all is the check: a program that waited for its opener would never end.
  user_.Running().terminate();
  EXPECT_EQ(ProgramUser::Finish(user_.Running()), 0);
  // The server holds none of the program's notifications.
  WaitUntil([&] {
    for (const auto& [id, shown] : desktop_.Shown)
      if (!before.contains(id) && !closed(id)) return false;
    return true;
  });
  for (const auto& [id, shown] : desktop_.Shown) {
    if (!before.contains(id)) {
      EXPECT_TRUE(closed(id)) << shown.Body.toStdString() << " stayed on the desktop";
    }
  }
}

// A profile's cookie store in the engine's own layout: what `swell` adds (fixed SQL, given the next
// month's expiry as ?1), then the session cookie ("name=value") for the service's host, the newest row.
void WriteCookieStore(const std::filesystem::path& file, const std::string& session, const char* swell) {
  std::filesystem::create_directories(file.parent_path());
  const QString connection = QStringLiteral("profile-cookies");
  {
    auto database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    database.setDatabaseName(QString::fromStdString(file.string()));
    ASSERT_TRUE(database.open());
    const auto exec = [&](const QString& sql, const QVariantList& values = {}) {
      QSqlQuery query(database);
      ASSERT_TRUE(query.prepare(sql)) << sql.toStdString();
      for (const auto& value : values) query.addBindValue(value);
      ASSERT_TRUE(query.exec()) << sql.toStdString();
    };
    // The engine's microseconds since 1601.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000 + 11'644'473'600'000'000;
    const qint64 nextMonth = now + 30LL * 24 * 3600 * 1'000'000;
    exec("CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR)");
    exec(
        "INSERT INTO meta VALUES('mmap_status', '-1'), ('version', '17'), ('last_compatible_version', '17')");
    exec(
        "CREATE TABLE cookies(creation_utc INTEGER NOT NULL,host_key TEXT NOT NULL,top_frame_site_key TEXT "
        "NOT "
        "NULL,name TEXT NOT NULL,value TEXT NOT NULL,encrypted_value BLOB NOT NULL,path TEXT NOT NULL,"
        "expires_utc INTEGER NOT NULL,is_secure INTEGER NOT NULL,is_httponly INTEGER NOT "
        "NULL,last_access_utc "
        "INTEGER NOT NULL,has_expires INTEGER NOT NULL,is_persistent INTEGER NOT NULL,priority INTEGER NOT "
        "NULL,samesite INTEGER NOT NULL,source_scheme INTEGER NOT NULL,source_port INTEGER NOT NULL,"
        "is_same_party INTEGER NOT NULL)");
    exec("CREATE UNIQUE INDEX cookies_unique_index ON cookies(host_key, top_frame_site_key, name, path)");
    exec(QString::fromLatin1(swell), {nextMonth});
    const auto equals = session.find('=');
    exec("INSERT INTO cookies VALUES(?, ?, '', ?, ?, x'', '/', ?, 0, 1, ?, 1, 1, 1, -1, 0, -1, 0)",
         {now, QUrl(QString::fromStdString(Service().BaseUrl())).host(),
          QString::fromStdString(session.substr(0, equals)),
          QString::fromStdString(session.substr(equals + 1)), nextMonth, now});
    database.close();
  }
  QSqlDatabase::removeDatabase(connection);
}

// A cookie store far beyond what the engine keeps holds neither the start nor the end, and the session it
// also holds still signs the program in.
TEST(ProgramTest, ASwollenCookieStoreNeitherHoldsTheStartNorTheEnd) {
  struct Case {
    const char* Name;
    const char* Swell;
  };
  const std::vector<Case> cases = {
      {"400,000 rows",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
       "INSERT INTO cookies SELECT 13300000000000000 + i, 'h' || (i % 5000) || '.example', '', 'n' || i, "
       "'v', x'', '/', ?1, 0, 0, 13300000000000000 + i, 1, 1, 1, -1, 0, -1, 0 FROM n"},
      {"a 300 MB value",
       "INSERT INTO cookies VALUES(13300000000000000, 'swollen.example', '', 'huge', "
       "printf('%.*c', 300000000, 'v'), x'', '/', ?1, 0, 0, 13300000000000000, 1, 1, 1, -1, 0, -1, 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Service().Clear();
    const std::string session = Service().SignIn();
    ProgramUser user(true);
    ASSERT_NO_FATAL_FAILURE(
        WriteCookieStore(user.DataFolder() / "WebView2" / "Profile" / "Cookies", session, c.Swell));
    const auto reports = user.Reports();
    user.Start(user.Running());
    ASSERT_TRUE(reports.WaitFor("launched", 90s)) << LastOf(ReadText(user.ReportFile()), 4000);

    const auto registered = Service().WaitForRequests("/api/me/windows-device", 1, 60s);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_NE(registered[0].Header("Cookie").value_or("").find(session), std::string::npos);
    EXPECT_TRUE(reports.WaitFor("windows device turned on"));

    user.Running().terminate();
    EXPECT_EQ(ProgramUser::Finish(user.Running(), 90s), 0);
    EXPECT_EQ(reports.Sequence({"launched", "quit"}), (std::vector<std::string>{"launched", "quit"}));
  }
}

TEST(ProgramTest, WithoutALineFileTheQuitSavesTheReportQueue) {
  Service().Clear();
  ProgramUser user(false);
  user.Start(user.Running());
  ASSERT_FALSE(Service().WaitForRequests("/inbox", 1, 90s).empty());

  user.Running().terminate();
  EXPECT_EQ(ProgramUser::Finish(user.Running()), 0);
  const auto queue = Core::ReportQueue::Load(ReadText(user.DataFolder() / "reports.json"));
  ASSERT_FALSE(queue.Events().empty());
  EXPECT_EQ(queue.Events().back().Name, "quit");
}

}  // namespace
}  // namespace Mossquill::Tests
