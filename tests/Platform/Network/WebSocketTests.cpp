/*
 * Tests the WebSocket client against Peer, a local TLS WebSocket server whose certificate is made
 * once per suite and trusted only on loopback through WebSocket::TrustOnLoopback. Each test builds
 * a Peer, opens a client offering two sub-protocols, then drives the peer's QWebSocket: sending
 * text, binary or oversized messages, closing with a code, or aborting. The client's side is read
 * through Start(...).Get() or ErrorOf, the peer's through the fields its slots record. SetUp sets
 * the trust and TearDown clears it, so each test starts alike.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <QWebSocketServer>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include "Platform/Network/WebSocket.h"
#include "Platform/Support.h"
#include "Support/Running.h"
#include "Support/TestCertificate.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

// Offered in this order; a default Peer supports only First.
constexpr std::string_view First = "aws-appsync-event-ws";
constexpr std::string_view Second = "header-e30";

// A wss peer on this machine with the suite's certificate: records what its clients offer and send, and
// closes, drops or writes as the test asks.
class Peer {
 public:
  explicit Peer(const TestCertificate& certificate, QStringList protocols = {QString::fromUtf8(First)})
      : server_("peer", QWebSocketServer::SecureMode) {
    // The server presents the suite's certificate with its EC key and asks no certificate of its
    // clients.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(
        QSslCertificate::fromPath(QString::fromStdString(certificate.Certificate.string())).value(0));
    QFile key(QString::fromStdString(certificate.Key.string()));
    key.open(QIODevice::ReadOnly);
    tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(tls);
    server_.setSupportedSubprotocols(protocols);
    // Drains every pending connection per signal, as several may wait when it fires.
    QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
      while (auto* socket = server_.nextPendingConnection()) Accept(socket);
    });
    // Port 0 lets the system pick a free port, which Url reads back.
    server_.listen(QHostAddress::LocalHost, 0);
  }

  std::string Url(std::string_view host = "127.0.0.1") const {
    return "wss://" + std::string(host) + ":" + std::to_string(server_.serverPort()) + "/event/realtime";
  }
  QWebSocket* Client() {
    // Pumps until a client connected and returns the latest one, or nullptr after a failed
    // expectation.
    EXPECT_TRUE(PumpUntil([&] { return !clients_.empty(); })) << "no client came";
    return clients_.empty() ? nullptr : clients_.back();
  }

  QStringList Offered;
  QString Chosen;
  std::vector<std::string> Received;
  // The close message that the client sent, when one came.
  std::optional<int> ClientClose;
  // Set once the client's socket disconnected, whichever side ended it.
  bool Gone = false;

 private:
  void Accept(QWebSocket* socket) {
    // Parented to the server, so the sockets go when the Peer does.
    socket->setParent(&server_);
    // 4 MiB frames by default; the cap test lowers this per case to split a message.
    socket->setOutgoingFrameSize(4 * 1024 * 1024);
    Offered = socket->handshakeOptions().subprotocols();
    Chosen = socket->subprotocol();
    clients_.push_back(socket);
    QObject::connect(socket, &QWebSocket::textMessageReceived,
                     [this](const QString& text) { Received.push_back(text.toStdString()); });
    QObject::connect(socket, &QWebSocket::aboutToClose, [this, socket] {
      // A close the peer started sets closing_ first, so only a close the client started is
      // recorded here.
      if (!closing_) ClientClose = socket->closeCode();
    });
    QObject::connect(socket, &QWebSocket::disconnected, [this] { Gone = true; });
  }

 public:
  // A number, since a private code (4000 and up) is no value of Qt's enumeration.
  void Close(std::uint16_t code, const QString& reason) {
    closing_ = true;
    Client()->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
  }

 private:
  QWebSocketServer server_;
  std::vector<QWebSocket*> clients_;
  bool closing_ = false;
};

class WebSocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* home = std::getenv("MOSSQUILL_TEST_HOME");
    // Falls back to /tmp when MOSSQUILL_TEST_HOME is unset.
    certificate_ = TestCertificate::Make(std::filesystem::path(home ? home : "/tmp") / "tls");
    ASSERT_TRUE(certificate_) << "openssl made no certificate";
  }
  void SetUp() override {
    ASSERT_TRUE(certificate_);
    WebSocket::TrustOnLoopback(certificate_->Pem());
  }
  void TearDown() override { WebSocket::TrustOnLoopback({}); }

  // A socket opened to the peer with the two sub-protocols.
  static void Open(WebSocket& socket, Peer& peer) {
    Start(socket.OpenAsync(peer.Url(), {std::string(First), std::string(Second)})).Get();
  }

  static inline std::optional<TestCertificate> certificate_;
};

TEST_F(WebSocketTest, OffersBothSubProtocolsInOrderAndCarriesMessagesBothWays) {
  Peer peer(*certificate_);
  WebSocket socket;
  Open(socket, peer);
  // Both are offered in order, and the peer picks First, the only one it supports.
  EXPECT_EQ(peer.Offered, (QStringList{QString::fromUtf8(First), QString::fromUtf8(Second)}));
  EXPECT_EQ(socket.SubProtocol(), First);
  EXPECT_TRUE(socket.IsOpen());

  Start(socket.SendAsync(R"({"type":"connection_init"})")).Get();
  ASSERT_TRUE(PumpUntil([&] { return !peer.Received.empty(); }));
  EXPECT_EQ(peer.Received.front(), R"({"type":"connection_init"})");

  // Text arrives as sent; binary is read as UTF-8 with a replacement character for a broken sequence.
  peer.Client()->sendTextMessage(QString::fromUtf8("caf\xc3\xa9 \xe2\x80\x99"));
  // The explicit length 5 sends the bytes as given, the invalid \xff included.
  peer.Client()->sendBinaryMessage(QByteArray("ok \xff!", 5));
  EXPECT_EQ(Start(socket.ReceiveAsync()).Get(), std::optional<std::string>("caf\xc3\xa9 \xe2\x80\x99"));
  // The \xff came back as the three-byte UTF-8 replacement sequence EF BF BD.
  EXPECT_EQ(Start(socket.ReceiveAsync()).Get(), std::optional<std::string>("ok \xef\xbf\xbd!"));
}

TEST_F(WebSocketTest, ThePeersCloseEndsReceivingAfterWhatCameBeforeIt) {
  struct Case {
    std::uint16_t Code;
    QString Reason;
  };
  // A private code with a reason and a standard code with an empty reason, so both number and text
  // are checked.
  for (const Case& c : {Case{4401, "Unauthorized"}, Case{QWebSocketProtocol::CloseCodeGoingAway, ""}}) {
    SCOPED_TRACE(c.Code);
    Peer peer(*certificate_);
    WebSocket socket;
    Open(socket, peer);
    peer.Client()->sendTextMessage("last words");
    peer.Close(c.Code, c.Reason);
    // The text sent before the close is still delivered first; only then does ReceiveAsync give
    // nullopt.
    EXPECT_EQ(Start(socket.ReceiveAsync()).Get(), std::optional<std::string>("last words"));
    EXPECT_EQ(Start(socket.ReceiveAsync()).Get(), std::nullopt);
    EXPECT_EQ(socket.CloseStatus(), std::optional<std::uint16_t>(c.Code));
    EXPECT_EQ(socket.CloseDescription(), std::optional<std::string>(c.Reason.toStdString()));
    EXPECT_FALSE(socket.IsOpen());
    // Nothing is left to close: no close message goes back beyond the protocol's own answer.
    Start(socket.CloseAsync()).Get();
  }
}

TEST_F(WebSocketTest, AMessageOverTheCapEndsTheConnection) {
  struct Case {
    const char* Name;
    qsizetype Size;
    quint64 FrameSize;
    bool Fits;
  };
  // 4u << 20 is 4,194,304 bytes, so each message here fits one frame, while 64u << 10, 65,536
  // bytes, splits it into many; the 2,000,000-byte cases are expected to fail, so they lie above
  // the cap.
  const qsizetype cap = qsizetype(WebSocket::MaxMessage);
  for (const Case& c :
       {Case{"exactly the cap", cap, 4u << 20, true}, Case{"one frame of 2 MB", 2'000'000, 4u << 20, false},
        Case{"exactly the cap in frames", cap, 64u << 10, true},
        Case{"many frames of 2 MB", 2'000'000, 64u << 10, false},
        Case{"many frames of 5 MB", 5'000'000, 64u << 10, false},
        Case{"one byte over the cap", cap + 1, 4u << 20, false}}) {
    SCOPED_TRACE(c.Name);
    Peer peer(*certificate_);
    WebSocket socket;
    Open(socket, peer);
    peer.Client()->setOutgoingFrameSize(c.FrameSize);
    peer.Client()->sendBinaryMessage(QByteArray(c.Size, 'x'));
    // A message after the big one shows that a fitting message leaves the connection usable.
    peer.Client()->sendTextMessage("after");
    auto receiving = Start(socket.ReceiveAsync());
    if (c.Fits) {
      EXPECT_EQ(receiving.Get().value_or("").size(), std::size_t(c.Size));
      EXPECT_EQ(Start(socket.ReceiveAsync()).Get(), std::optional<std::string>("after"));
    } else {
      // Too large fails the receive with WebSocketMessageTooLong and leaves the socket closed, in
      // one frame or many.
      EXPECT_EQ(receiving.ErrorOf<WebSocketMessageTooLong>(), "message too long");
      EXPECT_FALSE(socket.IsOpen());
    }
  }
}

TEST_F(WebSocketTest, OurCloseSendsNormalClosure) {
  Peer peer(*certificate_);
  WebSocket socket;
  Open(socket, peer);
  Start(socket.CloseAsync()).Get();
  EXPECT_FALSE(socket.IsOpen());
  ASSERT_TRUE(PumpUntil([&] { return peer.Gone; }));
  EXPECT_EQ(peer.ClientClose, std::optional<int>(QWebSocketProtocol::CloseCodeNormal));
}

TEST_F(WebSocketTest, ACancelledReceiveAbortsWithoutACloseMessage) {
  Peer peer(*certificate_);
  WebSocket socket;
  Open(socket, peer);
  CancellationSource cancel;
  auto receiving = Start(socket.ReceiveAsync(cancel.Token()));
  // Pumps 50 ms with a condition that never holds, leaving the receive waiting when cancelled.
  PumpUntil([] { return false; }, 50ms);
  EXPECT_FALSE(receiving.Done());
  cancel.Cancel();
  EXPECT_EQ(receiving.ErrorOf<OperationCanceledError>(), "The operation was canceled.");
  EXPECT_FALSE(socket.IsOpen());
  ASSERT_TRUE(PumpUntil([&] { return peer.Gone; }));
  // The cancel aborted the connection: the peer saw it go but no close code came.
  EXPECT_EQ(peer.ClientClose, std::nullopt);
  // Closing afterwards sends nothing either.
  Start(socket.CloseAsync()).Get();
}

TEST_F(WebSocketTest, AConnectionDroppedWithoutACloseMessageIsAnError) {
  Peer peer(*certificate_);
  WebSocket socket;
  Open(socket, peer);
  // abort drops the connection with no close frame.
  peer.Client()->abort();
  EXPECT_NE(Start(socket.ReceiveAsync()).ErrorOf<WebSocketError>(), "no error");
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_EQ(socket.CloseStatus(), std::nullopt);
}

TEST_F(WebSocketTest, OpeningFailsWhenThePeerTakesNoneOfTheSubProtocols) {
  // This peer supports only a sub-protocol the client does not offer.
  Peer peer(*certificate_, {"something-else"});
  WebSocket socket;
  EXPECT_EQ(Start(socket.OpenAsync(peer.Url(), {std::string(First), std::string(Second)}))
                .ErrorOf<WebSocketError>(),
            "The peer chose none of the offered sub-protocols.");
  EXPECT_FALSE(socket.IsOpen());
}

TEST_F(WebSocketTest, TheTestCertificateIsTrustedOnlyThroughTheSeam) {
  Peer peer(*certificate_);
  // With trust cleared the suite's certificate is not accepted.
  WebSocket::TrustOnLoopback({});
  WebSocket untrusted;
  EXPECT_NE(Start(untrusted.OpenAsync(peer.Url(), {std::string(First)})).ErrorOf<WebSocketError>(),
            "no error");

  WebSocket::TrustOnLoopback(certificate_->Pem());
  // Trust holds for the loopback address and for localhost alike.
  for (const std::string_view host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    WebSocket trusted;
    Start(trusted.OpenAsync(peer.Url(host), {std::string(First)})).Get();
    EXPECT_TRUE(trusted.IsOpen());
  }
}

TEST_F(WebSocketTest, ACancelledOpeningStopsWaitingForTheHandshake) {
  // A peer that takes the connection and never answers.
  QTcpServer silent;
  // A plain TCP server that accepts and never speaks, so the TLS handshake never finishes.
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  WebSocket socket;
  CancellationSource cancel;
  auto opening = Start(socket.OpenAsync("wss://127.0.0.1:" + std::to_string(silent.serverPort()) + "/",
                                        {std::string(First)}, cancel.Token()));
  // The pending connection shows the open reached the handshake before the cancel.
  ASSERT_TRUE(PumpUntil([&] { return silent.hasPendingConnections(); }));
  EXPECT_FALSE(opening.Done());
  cancel.Cancel();
  EXPECT_EQ(opening.ErrorOf<OperationCanceledError>(), "The operation was canceled.");
  EXPECT_FALSE(socket.IsOpen());
}

}  // namespace
}  // namespace Mossquill::Tests
