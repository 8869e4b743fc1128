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
    service.Start({"--tls-cert", QString::fromStdString(certificate_->Certificate.string()), "--tls-key",
                   QString::fromStdString(certificate_->Key.string())});
  }

  LiveTicket Ticket(std::string_view device = Device) {
    const auto answer = service.Send("GET", "/api/me/windows-device/" + std::string(device) + "/live");
    EXPECT_EQ(answer.Status, 200) << answer.ToString();
    return LiveTicket::Parse(answer.Body);
  }
  // A client connected and subscribed on the device's ticket.
  std::unique_ptr<RawClient> Subscribed(std::string_view device) {
    const LiveTicket ticket = Ticket(device);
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
  const std::string stranger = Register(service.SignIn("grace"), "i-grace");
  const auto hereClient = Subscribed(here);
  const auto thereClient = Subscribed(there);
  const auto strangerClient = Subscribed(stranger);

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
  const auto answer = plain.Send("GET", "/api/me/windows-device/dev-7/live");
  EXPECT_EQ(answer.Status, 503);
  EXPECT_EQ(answer.Body, R"({"error":"live_off","message":"The real-time endpoint is off."})");
}

}  // namespace
