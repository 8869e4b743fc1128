#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Errors.h"
#include "Json.h"
#include "LiveProtocol.h"
#include "LiveTicket.h"
#include "Notice.h"
#include "ServiceProcess.h"
#include "Support/TestCertificate.h"
#include "Support/TestFiles.h"

using namespace Mossquill;
using Core::JsonDocument;
using Core::LiveProtocol;
using Core::LiveTicket;

namespace {

constexpr std::string_view Device = "dev-7";
constexpr std::string_view Notice = R"({"kind":"mail","id":"m1"})";

// A client of the real-time endpoint made with Qt alone, trusting the test certificate.
class RawClient {
 public:
  RawClient(const Tests::TestCertificate& certificate, const LiveTicket& ticket, QStringList protocols) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(
        QSslCertificate::fromPath(QString::fromStdString(certificate.Certificate.string())));
    socket_.setSslConfiguration(tls);
    QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                     [this](const QString& text) { received_.push_back(text.toStdString()); });
    QWebSocketHandshakeOptions options;
    options.setSubprotocols(protocols);
    socket_.open(QUrl(QString::fromStdString(ticket.Url.ToString())), options);
    Tests::PumpUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; });
  }

  static QStringList Protocols(const LiveTicket& ticket, std::string_view token) {
    return {"aws-appsync-event-ws", QString::fromStdString(LiveProtocol::Header(ticket.Host, token))};
  }

  bool Open() const { return socket_.state() == QAbstractSocket::ConnectedState; }
  // Sends the text and gives the next message that arrives.
  std::optional<LiveProtocol::Message> Ask(std::string_view text) {
    socket_.sendTextMessage(QString::fromUtf8(text.data(), qsizetype(text.size())));
    return Next();
  }
  std::optional<LiveProtocol::Message> Next() {
    const auto seen = taken_;
    if (!Tests::PumpUntil([&] { return received_.size() > seen; })) return std::nullopt;
    return LiveProtocol::Read(received_[taken_++]);
  }
  // Messages that came and were not taken yet.
  std::size_t Waiting() const { return received_.size() - taken_; }
  QWebSocket& Socket() { return socket_; }

 private:
  QWebSocket socket_;
  std::vector<std::string> received_;
  std::size_t taken_ = 0;
};

class LiveServiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new Tests::TempFolder();
    certificate_ = Tests::TestCertificate::Make(folder_->Path());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(certificate_) << "openssl made no certificate";
    Start(service);
    session = service.SignIn("ada");
  }
  static void Start(ServiceProcess& process) {
    process.Start({"--tls-cert", QString::fromStdString(certificate_->Certificate.string()), "--tls-key",
                   QString::fromStdString(certificate_->Key.string())});
  }

  HttpAnswer AskTicket(std::string_view device, const std::optional<std::string>& cookie) {
    HttpHeaders headers;
    if (cookie) headers.emplace_back("Cookie", *cookie);
    return service.Send("GET", "/api/me/windows-device/" + std::string(device) + "/live", {}, headers);
  }
  // The device's ticket, fetched by the session of the cookie.
  LiveTicket Ticket(std::string_view device = Device, std::optional<std::string> cookie = std::nullopt) {
    const auto answer = AskTicket(device, cookie.value_or(session));
    EXPECT_EQ(answer.Status, 200) << answer.ToString();
    return LiveTicket::Parse(answer.Body);
  }
  // A client connected and subscribed on the device's ticket.
  std::unique_ptr<RawClient> Subscribed(std::string_view device,
                                        std::optional<std::string> cookie = std::nullopt) {
    const LiveTicket ticket = Ticket(device, std::move(cookie));
    auto client =
        std::make_unique<RawClient>(*certificate_, ticket, RawClient::Protocols(ticket, ticket.Token));
    const auto ack = client->Ask(LiveProtocol::ConnectionInit);
    EXPECT_EQ(ack ? ack->Type : "(nothing)", "connection_ack") << device;
    const auto subscribed =
        client->Ask(LiveProtocol::Subscribe("s1", ticket.Channel, ticket.Host, ticket.Token));
    EXPECT_EQ(subscribed ? subscribed->Type : "(nothing)", "subscribe_success") << device;
    return client;
  }
  // The device id the API gives the session's install.
  std::string Register(const std::string& cookie, std::string_view install) {
    const auto answer =
        service.Send("POST", "/api/me/windows-device", R"({"install":")" + std::string(install) + R"("})",
                     {{"Content-Type", "application/json"}, {"Cookie", cookie}});
    EXPECT_EQ(answer.Status, 200) << answer.ToString();
    const auto document = JsonDocument::Parse(answer.Body);
    const auto* device = document.Root().Find("device");
    const auto* id = device ? device->Find("id") : nullptr;
    return id && id->IsString() ? id->String() : std::string();
  }
  std::string Control(std::string_view path, std::string_view body) {
    const auto answer = service.Send("POST", path, body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(answer.Status, 200) << answer.ToString();
    return answer.Body;
  }
  std::string Push() {
    return Control("/_test/live/push",
                   R"({"device":"dev-7","notice":)" + Core::JsonWriter::Quote(Notice) + "}");
  }

  static inline Tests::TempFolder* folder_ = nullptr;
  static inline std::optional<Tests::TestCertificate> certificate_;
  ServiceProcess service;
  std::string session;  // a signed-in session's cookie, "ada"'s
};

TEST_F(LiveServiceTest, ATicketOpensASubscriptionThatCarriesPushedNotices) {
  const LiveTicket ticket = Ticket();
  EXPECT_EQ(ticket.Url.Scheme, "wss");
  EXPECT_EQ(ticket.Channel, "/mossquill/devices/dev-7");
  RawClient client(*certificate_, ticket, RawClient::Protocols(ticket, ticket.Token));
  ASSERT_TRUE(client.Open());
  EXPECT_EQ(client.Socket().subprotocol(), "aws-appsync-event-ws");

  const auto ack = client.Ask(LiveProtocol::ConnectionInit);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->Type, "connection_ack");
  EXPECT_EQ(ack->KeepAlive, Core::Ticks(std::chrono::minutes(5)));
  const auto subscribed =
      client.Ask(LiveProtocol::Subscribe("sub-1", ticket.Channel, ticket.Host, ticket.Token));
  ASSERT_TRUE(subscribed);
  EXPECT_EQ(subscribed->Type, "subscribe_success");

  const auto before = Core::DateTimeOffset::UtcNow() - std::chrono::seconds(1);
  EXPECT_EQ(Push(), R"({"delivered":1})");
  const auto data = client.Next();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->Type, "data");
  EXPECT_EQ(data->Event, std::string(Notice));

  // The missed list holds what was pushed after the time asked for.
  const auto missed = [&](const Core::DateTimeOffset& since) {
    const auto answer =
        service.Send("GET", "/api/me/windows-device/dev-7/missed?since=" +
                                QUrl::toPercentEncoding(QString::fromStdString(since.ToIso())).toStdString());
    EXPECT_EQ(answer.Status, 200) << answer.ToString();
    return answer.Body;
  };
  EXPECT_EQ(missed(before), R"({"notices":[)" + std::string(Notice) + "]}");
  EXPECT_EQ(missed(Core::DateTimeOffset::UtcNow() + std::chrono::seconds(1)), R"({"notices":[]})");

  const auto connections = JsonDocument::Parse(service.Send("GET", "/_test/live/connections").Body);
  const auto& first = connections.Root().Find("connections")->Items().at(0);
  EXPECT_EQ(first.Find("received")->Items().at(0).String(), LiveProtocol::ConnectionInit);
  EXPECT_EQ(first.Find("device")->String(), Device);
  EXPECT_TRUE(first.Find("subscribed")->Bool());
}

// The notice a "data" message carries; nothing for another message or a notice the program cannot read.
std::optional<Core::Notice> NoticeOf(const std::optional<LiveProtocol::Message>& message) {
  if (!message || message->Type != "data" || !message->Event) return std::nullopt;
  try {
    return Core::Notice::Parse(*message->Event);
  } catch (const Core::FormatError&) {
    return std::nullopt;
  }
}

// What "Send a test" asks of the API reaches the session's devices as a test notice on their live
// connections, naming the device when the request named one; "sent" counts the connections reached.
TEST_F(LiveServiceTest, ATestNotificationGoesLiveToTheSessionsDevices) {
  const std::string ada = service.SignIn("ada");
  const std::string here = Register(ada, "i-here");
  const std::string there = Register(ada, "i-there");
  Register(ada, "i-asleep");  // registered, never connected
  const auto hereClient = Subscribed(here, ada);
  const auto thereClient = Subscribed(there, ada);
  const std::string grace = service.SignIn("grace");
  const std::string stranger = Register(grace, "i-grace");
  const auto strangerClient = Subscribed(stranger, grace);

  struct Case {
    const char* Name;
    std::string Body;
    std::optional<std::string> Device;
  };
  const Case cases[] = {
      {"no device named", "{}", std::nullopt},
      {"this device named", R"({"deviceId":")" + here + R"("})", here},
  };
  for (const auto& c : cases) {
    const auto answer = service.Send("POST", "/api/me/push-devices/test", c.Body,
                                     {{"Content-Type", "application/json"}, {"Cookie", ada}});
    EXPECT_EQ(answer.Status, 200) << c.Name << ": " << answer.ToString();
    EXPECT_EQ(answer.Body, R"({"sent":2})") << c.Name;
    for (RawClient* client : {hereClient.get(), thereClient.get()}) {
      const auto notice = NoticeOf(client->Next());
      ASSERT_TRUE(notice) << c.Name;
      const auto* test = notice->As<Core::Notice::Test>();
      ASSERT_NE(test, nullptr) << c.Name << ": " << notice->ToString();
      EXPECT_EQ(test->Device, c.Device) << c.Name;
      ASSERT_TRUE(test->Url) << c.Name;
      EXPECT_EQ(test->Url->Port, service.Port()) << c.Name << ": the service's own page";
    }
  }

  // The other session's device heard none of it: a mail dropped for every device is the first it hears.
  EXPECT_EQ(Control("/_test/mail", ""), R"({"delivered":3})");
  const auto next = NoticeOf(strangerClient->Next());
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->Is<Core::Notice::Mail>()) << next->ToString();
}

TEST_F(LiveServiceTest, RefusesWhatNoTicketAllowsAndWhatTheTestAsks) {
  const LiveTicket ticket = Ticket();
  {
    RawClient stranger(*certificate_, ticket, RawClient::Protocols(ticket, "not-a-token"));
    const auto refused = stranger.Ask(LiveProtocol::ConnectionInit);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Type, "connection_error");
  }
  RawClient client(*certificate_, ticket, RawClient::Protocols(ticket, ticket.Token));
  ASSERT_TRUE(client.Ask(LiveProtocol::ConnectionInit));
  EXPECT_EQ(client.Ask(LiveProtocol::Subscribe("s1", "/another", ticket.Host, ticket.Token))->Type,
            "subscribe_error");
  Control("/_test/live/settings", R"({"refuseSubscriptions":1,"errors":"[{\"errorType\":\"Nope\"}]"})");
  const auto once = client.Ask(LiveProtocol::Subscribe("s2", ticket.Channel, ticket.Host, ticket.Token));
  EXPECT_EQ(once->Problem, R"([{"errorType":"Nope"}])");
  EXPECT_EQ(client.Ask(LiveProtocol::Subscribe("s3", ticket.Channel, ticket.Host, ticket.Token))->Type,
            "subscribe_success");

  // A stalled endpoint answers nothing; a close reaches the client with its code and reason.
  Control("/_test/live/settings", R"({"stall":true})");
  client.Socket().sendTextMessage(QString::fromUtf8(LiveProtocol::ConnectionInit.data()));
  EXPECT_EQ(Control("/_test/live/close", R"({"code":4401,"reason":"Unauthorized"})"), R"({"closed":1})");
  ASSERT_TRUE(Tests::PumpUntil([&] { return !client.Open(); }));
  // Anything sent before the close would have come before it.
  EXPECT_EQ(client.Waiting(), 0u);
  EXPECT_EQ(int(client.Socket().closeCode()), 4401);
  EXPECT_EQ(client.Socket().closeReason(), "Unauthorized");
}

TEST_F(LiveServiceTest, WithoutACertificateTheTicketSaysLiveIsOff) {
  ServiceProcess plain;
  plain.Start();
  const auto answer =
      plain.Send("GET", "/api/me/windows-device/dev-7/live", {}, {{"Cookie", plain.SignIn("ada")}});
  EXPECT_EQ(answer.Status, 503);
  EXPECT_EQ(answer.Body, R"({"error":"live_off","message":"The real-time endpoint is off."})");
}

// The ticket belongs to a signed-in session, as every call of the API does: without one, with one signed out,
// or with one that a restart of the service forgot, it answers 401 "signed_out", which the program reads as
// signed out.
TEST_F(LiveServiceTest, TheTicketAsksForASessionTheServiceKnows) {
  ServiceProcess before;  // the service as it ran before a restart
  Start(before);
  const std::string ended = service.SignIn("grace");
  ASSERT_EQ(service.Send("GET", "/signout", {}, {{"Cookie", ended}}).Status, 302);
  struct Case {
    const char* Name;
    std::optional<std::string> Cookie;
  };
  const Case cases[] = {
      {"no cookie", std::nullopt},
      {"no session cookie", "theme=dark"},
      {"a signed-out session", ended},
      {"a session of the service before its restart", before.SignIn("ada")},
  };
  for (const auto& c : cases) {
    const auto answer = AskTicket(Device, c.Cookie);
    EXPECT_EQ(answer.Status, 401) << c.Name << ": " << answer.ToString();
    EXPECT_EQ(answer.Body, R"({"error":"signed_out","message":"Sign in to Mossquill first."})") << c.Name;
  }

  // A session it knows gets the ticket; the connection made with it belongs to the session's account.
  const auto client = Subscribed(Device, service.SignIn("grace"));
  const auto connections = JsonDocument::Parse(service.Send("GET", "/_test/live/connections").Body);
  EXPECT_EQ(connections.Root().Find("connections")->Items().at(0).Find("account")->String(), "grace");
}

// What the mail drop sends is kept for the accounts whose devices it reached: each mail has a page at its
// link, shown to its account alone, and tops the account's inbox, newest first. Every text is escaped.
TEST_F(LiveServiceTest, ADroppedMailHasItsPageAndTopsItsAccountsInbox) {
  const auto client = Subscribed(Register(session, "i-ada"), session);
  const std::string subject = R"(<b>Tea & "cake"</b>)";
  const std::string escaped = "&lt;b&gt;Tea &amp; &quot;cake&quot;&lt;/b&gt;";
  EXPECT_EQ(
      Control("/_test/mail?subject=" + QUrl::toPercentEncoding(QString::fromStdString(subject)).toStdString(),
              ""),
      R"({"delivered":1})");
  EXPECT_EQ(Control("/_test/mail?subject=Second+mail", ""), R"({"delivered":1})");
  const auto first = NoticeOf(client->Next());
  const auto second = NoticeOf(client->Next());
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->Is<Core::Notice::Mail>() && second->Is<Core::Notice::Mail>());
  const auto& mail = *first->As<Core::Notice::Mail>();
  EXPECT_EQ(mail.Subject, subject);
  EXPECT_EQ(second->As<Core::Notice::Mail>()->Subject, "Second mail") << "a \"+\" in a query is a space";
  EXPECT_EQ(mail.Url.Port, service.Port());
  const std::string link = mail.Url.AbsolutePath;
  EXPECT_EQ(link, "/inbox/" + mail.ThreadId);
  const auto get = [&](const std::string& path, const std::optional<std::string>& cookie) {
    HttpHeaders headers;
    if (cookie) headers.emplace_back("Cookie", *cookie);
    return service.Send("GET", path, {}, headers);
  };

  // The account's page, in another session of the same account too.
  const std::string again = service.SignIn("ada");
  const auto page = get(link, again);
  ASSERT_EQ(page.Status, 200) << page.ToString();
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  for (const std::string& shown :
       {"<title>" + escaped + " · Mossquill</title>", "<h1 id=\"mail-subject\">" + escaped + "</h1>",
        std::string("Ada Lovelace &lt;ada@example.com&gt;"),
        "<p id=\"mail-text\">" + mail.Preview + "</p>"}) {
    EXPECT_NE(page.Body.find(shown), std::string::npos) << shown << "\n" << page.Body;
  }
  EXPECT_EQ(page.Body.find(subject), std::string::npos) << "the subject went out unescaped";

  const auto inbox = get("/inbox", again);
  ASSERT_EQ(inbox.Status, 200);
  const auto newest = inbox.Body.find("<a href=\"/inbox/" + second->As<Core::Notice::Mail>()->ThreadId +
                                      "\">Second mail</a>");
  const auto older = inbox.Body.find("<a href=\"" + link + "\">" + escaped + "</a>");
  const auto fixed = inbox.Body.find("Quarterly numbers");
  EXPECT_NE(newest, std::string::npos) << inbox.Body;
  EXPECT_LT(newest, older) << inbox.Body;
  EXPECT_LT(older, fixed) << inbox.Body;

  // Another account has neither; a visitor signed out is asked to sign in, and comes back here after.
  const std::string grace = service.SignIn("grace");
  EXPECT_EQ(get(link, grace).Status, 404);
  EXPECT_EQ(get("/inbox", grace).Body.find("href=\"/inbox/t"), std::string::npos);
  const auto visitor = get(link, std::nullopt);
  EXPECT_EQ(visitor.Status, 200);
  EXPECT_NE(visitor.Body.find("id=\"mail-signin\""), std::string::npos) << visitor.Body;
  EXPECT_NE(visitor.Body.find("name=\"return\" value=\"" + link + "\""), std::string::npos) << visitor.Body;
  EXPECT_EQ(visitor.Body.find("Tea"), std::string::npos);

  // A thread the account does not have; the inbox's other pages, which the mail's address does not hide.
  const auto unknown = get("/inbox/t99", session);
  EXPECT_EQ(unknown.Status, 404);
  EXPECT_EQ(unknown.Body, R"({"error":"not_found","message":"No such mail."})");
  EXPECT_EQ(get("/inbox/export.csv", session).Header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_NE(get("/inbox/compose", session).Body.find("<title>New message"), std::string::npos);
}

}  // namespace
