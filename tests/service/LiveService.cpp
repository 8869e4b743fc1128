#include "LiveService.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrl>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <algorithm>

#include "Base64.h"
#include "Json.h"
#include "Text.h"

namespace Mossquill {

namespace {

using Core::JsonDocument;
using Core::JsonValue;
using Core::JsonWriter;

constexpr std::string_view DevicePath = "/api/me/windows-device/*";

std::optional<std::string> StringOf(const JsonValue& object, std::string_view name) {
  const auto* value = object.IsObject() ? object.Find(name) : nullptr;
  if (!value || !value->IsString()) return std::nullopt;
  return value->String();
}

// A control body: a JSON object, or nothing at all; nothing (and a 400 answer) otherwise.
std::optional<JsonDocument> ReadBody(Exchange& exchange) {
  const auto& body = exchange.Request().Body;
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return JsonDocument::Parse("{}");
  try {
    auto document = JsonDocument::Parse(body);
    if (document.Root().IsObject()) return document;
  } catch (const Core::JsonError&) {
  }
  exchange.ReplyError(400, "bad_request", "The body must be a JSON object.");
  return std::nullopt;
}

std::string Count(std::string_view name, std::int64_t count) {
  JsonWriter json;
  json.StartObject();
  json.Integer(name, count);
  json.EndObject();
  return json.Take();
}

std::string Token() {
  return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

std::string DeviceOf(const Exchange& exchange) {
  return QUrl::fromPercentEncoding(QByteArray::fromStdString(exchange.Captures().at(0))).toStdString();
}

std::string Channel(const std::string& device) {
  return "/mossquill/devices/" + device;
}

}  // namespace

LiveService::LiveService(Router& router, const Sessions& sessions, QObject* parent)
    : QObject(parent), sessions_(sessions) {
  router.Add("GET", std::string(DevicePath) + "/live", [this](Exchange e) { TicketPage(std::move(e)); });
  router.Add("GET", std::string(DevicePath) + "/missed", [this](Exchange e) { MissedPage(std::move(e)); });
  router.Add("POST", "/_test/live/reset", [this](Exchange e) { Reset(std::move(e)); });
  router.Add("POST", "/_test/live/settings", [this](Exchange e) { ChangeSettings(std::move(e)); });
  router.Add("POST", "/_test/live/push", [this](Exchange e) { Push(std::move(e)); });
  router.Add("POST", "/_test/live/send", [this](Exchange e) { SendRaw(std::move(e)); });
  router.Add("POST", "/_test/live/close", [this](Exchange e) { CloseAll(std::move(e)); });
  router.Add("GET", "/_test/live/connections", [this](Exchange e) { Connections(std::move(e)); });
  connect(&keepAlive_, &QTimer::timeout, this, &LiveService::KeepAliveTick);
}

LiveService::~LiveService() = default;

bool LiveService::Listen(const QString& certificateFile, const QString& keyFile) {
  const auto certificates = QSslCertificate::fromPath(certificateFile);
  QFile keyText(keyFile);
  if (certificates.isEmpty() || !keyText.open(QIODevice::ReadOnly)) return false;
  QSslKey key(keyText.readAll(), QSsl::Ec);
  if (key.isNull()) return false;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(certificates.front());
  tls.setPrivateKey(key);
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);

  server_ = std::make_unique<QWebSocketServer>("mossquill-live", QWebSocketServer::SecureMode);
  server_->setSslConfiguration(tls);
  server_->setSupportedSubprotocols({QString::fromUtf8(SubProtocol)});
  connect(server_.get(), &QWebSocketServer::newConnection, this, [this] {
    while (auto* socket = server_->nextPendingConnection()) Accept(socket);
  });
  if (!server_->listen(QHostAddress::LocalHost, 0)) {
    server_.reset();
    return false;
  }
  keepAlive_.start(settings_.KaIntervalMs);
  return true;
}

// --- HTTP ------------------------------------------------------------------------------------------------

void LiveService::TicketPage(Exchange exchange) {
  const auto account = sessions_.UserOf(exchange.Request());
  if (!account) return exchange.ReplyError(401, "signed_out", "Sign in to Mossquill first.");
  if (!server_) return exchange.ReplyError(503, "live_off", "The real-time endpoint is off.");
  const std::string device = DeviceOf(exchange);
  const std::string token = Token();
  tickets_[token] = Ticket{device, Channel(device), *account};
  const auto expires = Core::DateTimeOffset::UtcNow() + std::chrono::seconds(settings_.TicketSeconds);
  JsonWriter json;
  json.StartObject();
  json.Key("live");
  json.StartObject();
  json.String("url", "wss://127.0.0.1:" + std::to_string(server_->serverPort()) + "/event/realtime");
  json.String("expiresAt", expires.ToIso());
  json.String("host", Host);
  json.String("channel", Channel(device));
  json.String("token", token);
  json.EndObject();
  json.EndObject();
  exchange.ReplyJson(200, json.Text());
}

void LiveService::MissedPage(Exchange exchange) {
  const std::string device = DeviceOf(exchange);
  const auto sinceText = exchange.Request().QueryValue("since");
  const auto since = sinceText ? Core::DateTimeOffset::TryParse(*sinceText) : std::nullopt;
  if (!since) return exchange.ReplyError(400, "bad_since", "\"since\" must be a date.");
  JsonWriter json;
  json.StartObject();
  json.Key("notices");
  json.StartArray();
  for (const auto& notice : pushed_) {
    if (notice.Device == device && notice.At > *since) json.RawValue(notice.Notice);
  }
  json.EndArray();
  json.EndObject();
  exchange.ReplyJson(200, json.Text());
}

// --- Control ---------------------------------------------------------------------------------------------

void LiveService::Reset(Exchange exchange) {
  // The connections' records go, so their sockets no longer report to them.
  for (auto& connection : connections_) {
    if (!connection->Socket) continue;
    QObject::disconnect(connection->Socket, nullptr, this, nullptr);
    if (connection->Open) connection->Socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    connection->Socket->deleteLater();
  }
  connections_.clear();
  tickets_.clear();
  pushed_.clear();
  settings_ = Settings();
  if (server_) keepAlive_.start(settings_.KaIntervalMs);
  exchange.ReplyJson(200, "{}");
}

void LiveService::ChangeSettings(Exchange exchange) {
  const auto document = ReadBody(exchange);
  if (!document) return;
  const auto& root = document->Root();
  Settings changed = settings_;
  const auto whole = [&](std::string_view name, auto& into, std::int64_t low, std::int64_t high) {
    const auto* value = root.Find(name);
    if (!value) return true;
    const auto number = value->IsNumber() ? value->TryInt64() : std::nullopt;
    if (!number || *number < low || *number > high) return false;
    into = static_cast<std::remove_reference_t<decltype(into)>>(*number);
    return true;
  };
  bool good = whole("ticketSeconds", changed.TicketSeconds, -86'400, 86'400 * 365) &&
              whole("kaIntervalMs", changed.KaIntervalMs, 0, 86'400'000) &&
              whole("refuseSubscriptions", changed.RefuseSubscriptions, 0, 1000);
  if (const auto* timeout = root.Find("connectionTimeoutMs")) {
    if (timeout->IsNull()) {
      changed.ConnectionTimeoutMs.reset();
    } else if (timeout->IsNumber() && timeout->TryInt64()) {
      changed.ConnectionTimeoutMs = *timeout->TryInt64();
    } else {
      good = false;
    }
  }
  if (const auto* stall = root.Find("stall")) {
    if (stall->IsBool()) {
      changed.Stall = stall->Bool();
    } else {
      good = false;
    }
  }
  if (const auto errors = StringOf(root, "errors")) changed.Errors = *errors;
  if (!good) return exchange.ReplyError(400, "bad_request", "A setting is out of its range.");
  const bool kaChanged = changed.KaIntervalMs != settings_.KaIntervalMs;
  settings_ = changed;
  if (kaChanged && server_) {
    keepAlive_.stop();
    if (settings_.KaIntervalMs > 0) keepAlive_.start(settings_.KaIntervalMs);
  }
  exchange.ReplyJson(200, "{}");
}

void LiveService::Push(Exchange exchange) {
  const auto document = ReadBody(exchange);
  if (!document) return;
  const auto device = StringOf(document->Root(), "device");
  const auto notice = StringOf(document->Root(), "notice");
  if (!device || !notice) {
    return exchange.ReplyError(400, "bad_request", "\"device\" and \"notice\" must be texts.");
  }
  try {
    JsonDocument::Parse(*notice);
  } catch (const Core::JsonError&) {
    return exchange.ReplyError(400, "bad_request", "\"notice\" must be JSON text.");
  }
  exchange.ReplyJson(200, Count("delivered", PushTo(*device, *notice)));
}

std::int64_t LiveService::PushTo(const std::string& device, const std::string& notice) {
  pushed_.push_back({device, Core::DateTimeOffset::UtcNow(), notice});
  JsonWriter data;
  data.StartObject();
  data.String("type", "data");
  data.String("event", notice);
  data.EndObject();
  std::int64_t delivered = 0;
  for (auto& connection : connections_) {
    if (!Listening(*connection)) continue;
    if (connection->Given->Device != device || settings_.Stall) continue;
    Send(*connection, data.Text());
    ++delivered;
  }
  return delivered;
}

std::int64_t LiveService::PushToSubscribed(const std::string& notice) {
  std::vector<std::string> devices;
  for (const auto& connection : connections_) {
    if (!Listening(*connection)) continue;
    const std::string& device = connection->Given->Device;
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
  }
  std::int64_t delivered = 0;
  for (const auto& device : devices) delivered += PushTo(device, notice);
  return delivered;
}

std::vector<std::string> LiveService::SubscribedAccounts() const {
  std::vector<std::string> accounts;
  for (const auto& connection : connections_) {
    if (!Listening(*connection)) continue;
    const std::string& account = connection->Given->Account;
    if (std::find(accounts.begin(), accounts.end(), account) == accounts.end()) accounts.push_back(account);
  }
  return accounts;
}

void LiveService::SendRaw(Exchange exchange) {
  const auto document = ReadBody(exchange);
  if (!document) return;
  const auto& root = document->Root();
  std::string text;
  if (const auto given = StringOf(root, "text")) {
    text = *given;
  } else if (const auto* fill = root.Find("fill"); fill && fill->IsNumber() && fill->TryInt64() &&
                                                   *fill->TryInt64() >= 0 && *fill->TryInt64() <= 64 << 20) {
    text.assign(std::size_t(*fill->TryInt64()), 'x');
  } else {
    return exchange.ReplyError(400, "bad_request", "Give \"text\" or a \"fill\" size up to 64 MiB.");
  }
  std::int64_t sent = 0;
  for (auto& connection : connections_) {
    if (!connection->Open) continue;
    Send(*connection, text);
    ++sent;
  }
  exchange.ReplyJson(200, Count("sent", sent));
}

void LiveService::CloseAll(Exchange exchange) {
  const auto document = ReadBody(exchange);
  if (!document) return;
  const auto* code = document->Root().Find("code");
  const auto number = code && code->IsNumber() ? code->TryInt64() : std::nullopt;
  if (!number || *number < 1000 || *number > 4999) {
    return exchange.ReplyError(400, "bad_request", "\"code\" must be a close code from 1000 to 4999.");
  }
  const auto reason = QString::fromStdString(StringOf(document->Root(), "reason").value_or(""));
  std::int64_t closed = 0;
  for (auto& connection : connections_) {
    if (!connection->Open) continue;
    connection->ClosingOurs = true;
    connection->Socket->close(QWebSocketProtocol::CloseCode(*number), reason);
    ++closed;
  }
  exchange.ReplyJson(200, Count("closed", closed));
}

void LiveService::Connections(Exchange exchange) {
  JsonWriter json;
  json.StartObject();
  json.Key("connections");
  json.StartArray();
  for (const auto& connection : connections_) {
    json.StartObject();
    json.Bool("open", connection->Open);
    json.Bool("subscribed", connection->Subscribed);
    if (connection->Given) {
      json.String("device", connection->Given->Device);
      json.String("account", connection->Given->Account);
    } else {
      json.Null("device");
      json.Null("account");
    }
    json.Key("offered");
    json.StartArray();
    for (const auto& protocol : connection->Offered) json.String(protocol);
    json.EndArray();
    json.String("host", connection->HeaderHost);
    json.String("token", connection->HeaderToken);
    json.Key("received");
    json.StartArray();
    for (const auto& text : connection->Received) json.String(text);
    json.EndArray();
    if (connection->ClientClose) {
      json.Integer("clientClose", *connection->ClientClose);
    } else {
      json.Null("clientClose");
    }
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  exchange.ReplyJson(200, json.Text());
}

// --- The real-time endpoint ------------------------------------------------------------------------------

void LiveService::Accept(QWebSocket* socket) {
  socket->setParent(this);
  auto& connection = *connections_.emplace_back(std::make_unique<Connection>());
  connection.Socket = socket;
  Connection* self = &connection;
  for (const auto& protocol : socket->handshakeOptions().subprotocols()) {
    connection.Offered.push_back(protocol.toStdString());
    if (!protocol.startsWith(QStringLiteral("header-"))) continue;
    const auto bytes = Core::Base64Url::Decode(protocol.mid(7).toStdString());
    if (!bytes) continue;
    try {
      const auto header = JsonDocument::Parse(std::string(bytes->begin(), bytes->end()));
      connection.HeaderHost = StringOf(header.Root(), "host").value_or("");
      connection.HeaderToken = StringOf(header.Root(), "Authorization").value_or("");
    } catch (const Core::JsonError&) {
    }
  }
  connection.Given = Authorized(connection.HeaderHost, connection.HeaderToken);

  connect(socket, &QWebSocket::textMessageReceived, this,
          [this, self](const QString& text) { Receive(*self, text); });
  connect(socket, &QWebSocket::aboutToClose, this, [self, socket] {
    if (!self->ClosingOurs) self->ClientClose = socket->closeCode();
  });
  connect(socket, &QWebSocket::disconnected, this, [self, socket] {
    self->Open = false;
    socket->deleteLater();
  });

  if (socket->subprotocol() != QString::fromUtf8(SubProtocol)) {
    connection.ClosingOurs = true;
    socket->close(QWebSocketProtocol::CloseCodeProtocolError, "aws-appsync-event-ws expected");
  }
}

void LiveService::Receive(Connection& connection, const QString& text) {
  connection.Received.push_back(text.toStdString());
  if (settings_.Stall) return;
  std::optional<JsonDocument> message;
  try {
    message = JsonDocument::Parse(text.toStdString());
  } catch (const Core::JsonError&) {
  }
  const auto type = message ? StringOf(message->Root(), "type") : std::nullopt;
  if (type == "connection_init") {
    if (!connection.Given) {
      return Send(connection, R"({"type":"connection_error","errors":[{"errorType":"UnauthorizedException",)"
                              R"("message":"The header holds no valid ticket."}]})");
    }
    JsonWriter ack;
    ack.StartObject();
    ack.String("type", "connection_ack");
    if (settings_.ConnectionTimeoutMs) ack.Integer("connectionTimeoutMs", *settings_.ConnectionTimeoutMs);
    ack.EndObject();
    return Send(connection, ack.Text());
  }
  if (type == "subscribe") {
    const auto& root = message->Root();
    const auto* authorization = root.Find("authorization");
    return Subscribe(connection, StringOf(root, "id").value_or(""), StringOf(root, "channel").value_or(""),
                     authorization ? StringOf(*authorization, "host").value_or("") : "",
                     authorization ? StringOf(*authorization, "Authorization").value_or("") : "");
  }
  Send(connection, R"({"type":"error","errors":[{"errorType":"UnsupportedOperation",)"
                   R"("message":"Unknown message."}]})");
}

void LiveService::Subscribe(Connection& connection, const std::string& id, const std::string& channel,
                            const std::string& host, const std::string& token) {
  const auto ticket = Authorized(host, token);
  const bool refused = settings_.RefuseSubscriptions > 0;
  JsonWriter answer;
  answer.StartObject();
  if (id.empty() || !ticket || ticket->Channel != channel || refused) {
    if (refused) --settings_.RefuseSubscriptions;
    answer.String("type", "subscribe_error");
    answer.String("id", id);
    answer.Key("errors");
    answer.RawValue(settings_.Errors);
  } else {
    connection.Subscribed = true;
    answer.String("type", "subscribe_success");
    answer.String("id", id);
  }
  answer.EndObject();
  Send(connection, answer.Text());
}

void LiveService::Send(Connection& connection, const std::string& text) {
  if (connection.Open && connection.Socket) connection.Socket->sendTextMessage(QString::fromStdString(text));
}

void LiveService::KeepAliveTick() {
  if (settings_.Stall) return;
  for (auto& connection : connections_) {
    if (connection->Open && connection->Given) Send(*connection, R"({"type":"ka"})");
  }
}

bool LiveService::Listening(const Connection& connection) {
  return connection.Open && connection.Subscribed && connection.Given;
}

std::optional<LiveService::Ticket> LiveService::Authorized(const std::string& host,
                                                           const std::string& token) const {
  if (host != Host) return std::nullopt;
  const auto found = tickets_.find(token);
  if (found == tickets_.end()) return std::nullopt;
  return found->second;
}

}  // namespace Mossquill
