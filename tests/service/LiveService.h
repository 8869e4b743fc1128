#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWebSocketServer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DateTime.h"
#include "Router.h"
#include "Sessions.h"

class QWebSocket;

namespace Mossquill {

// The live ticket, the missed notices and the real-time endpoint: a wss server on a port of its own, speaking
// the AppSync Events protocol as the program uses it. It listens only when it has a certificate (tests make
// one when they start); without one the ticket answers 503 "live_off".
//   GET /api/me/windows-device/<id>/live          {"live":{"url","expiresAt","host","channel","token"}}
//   GET /api/me/windows-device/<id>/missed?since=T {"notices":[...]}: the device's notices pushed after T
// Device ids in paths are read percent-decoded. The ticket asks for a signed-in session (else 401
// "signed_out", as the API answers) and belongs to the session's account; it does not check that the device
// is the session's, and the missed list asks for no session. Tests plan 404 answers through the control
// interface.
// The endpoint wants the sub-protocol "aws-appsync-event-ws" and a "header-" sub-protocol holding a ticket's
// host and token (else "connection_error"); connection_init gets connection_ack with "connectionTimeoutMs";
// a subscribe to the ticket's channel with its host and token gets subscribe_success (else
// subscribe_error); notices go out as "data" events with the notice text as "event"; "ka" every interval.
// Control, under /_test/live/:
//   POST reset        closes every connection (1001) and forgets notices, tickets, connections and settings
//   POST settings     {"ticketSeconds":3600,"connectionTimeoutMs":300000|null,"kaIntervalMs":60000,
//                      "stall":false,"refuseSubscriptions":0,"errors":"<JSON>"}: any of them
//   POST push         {"device":id,"notice":"<notice JSON text>"}: kept for missed, sent to subscribers;
//                     gives {"delivered":n}
//   POST send         {"text":T} or {"fill":n}: one raw text message (n bytes of "x") to every open
//                     connection; gives {"sent":n}
//   POST close        {"code":n,"reason":R}: closes every open connection so; gives {"closed":n}
//   GET  connections  {"connections":[{"open","subscribed","device","account","offered":[...],"host",
//                      "token","received":[...],"clientClose":n|null}]}, oldest first
// While stalled the endpoint sends nothing at all.
class LiveService : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view SubProtocol = "aws-appsync-event-ws";
  static constexpr std::string_view Host = "live.mossquill.example";

  LiveService(Router& router, const Sessions& sessions, QObject* parent = nullptr);
  ~LiveService() override;

  // Sends the notice to the device's subscribed connections and keeps it for the device's catch-up; gives
  // how many connections got it. Every push of the service goes this way.
  std::int64_t PushTo(const std::string& device, const std::string& notice);
  // PushTo every device subscribed now; gives how many connections got it.
  std::int64_t PushToSubscribed(const std::string& notice);
  // The accounts whose tickets the subscribed connections hold, each once.
  std::vector<std::string> SubscribedAccounts() const;

  // Serves wss with this certificate and key (PEM files) on a free port of 127.0.0.1; false when it cannot.
  bool Listen(const QString& certificateFile, const QString& keyFile);

 private:
  struct Settings {
    int TicketSeconds = 3600;
    std::optional<std::int64_t> ConnectionTimeoutMs = 300'000;
    int KaIntervalMs = 60'000;
    bool Stall = false;
    int RefuseSubscriptions = 0;
    std::string Errors = R"([{"errorType":"UnauthorizedException","message":"Not allowed to subscribe."}])";
  };
  struct Ticket {
    std::string Device;
    std::string Channel;
    std::string Account;  // whose session fetched it
  };
  struct Connection {
    QPointer<QWebSocket> Socket;
    bool Open = true;
    bool Subscribed = false;
    std::optional<Ticket> Given;  // the ticket of the header, when it was valid
    std::vector<std::string> Offered;
    std::string HeaderHost;
    std::string HeaderToken;
    std::vector<std::string> Received;
    std::optional<int> ClientClose;
    bool ClosingOurs = false;
  };
  struct Pushed {
    std::string Device;
    Core::DateTimeOffset At;
    std::string Notice;
  };

  void TicketPage(Exchange exchange);
  void MissedPage(Exchange exchange);
  void Reset(Exchange exchange);
  void ChangeSettings(Exchange exchange);
  void Push(Exchange exchange);
  void SendRaw(Exchange exchange);
  void CloseAll(Exchange exchange);
  void Connections(Exchange exchange);

  void Accept(QWebSocket* socket);
  void Receive(Connection& connection, const QString& text);
  void Subscribe(Connection& connection, const std::string& id, const std::string& channel,
                 const std::string& host, const std::string& token);
  void Send(Connection& connection, const std::string& text);
  void KeepAliveTick();
  std::optional<Ticket> Authorized(const std::string& host, const std::string& token) const;
  // Open and subscribed on a valid ticket: pushes reach it.
  static bool Listening(const Connection& connection);

  const Sessions& sessions_;
  std::unique_ptr<QWebSocketServer> server_;
  QTimer keepAlive_;
  Settings settings_;
  std::map<std::string, Ticket> tickets_;  // by token
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<Pushed> pushed_;
};

}  // namespace Mossquill
