/*
 * Keeps one copy of the program per user and key. The copy that takes a non-blocking exclusive
 * lock on the key's lock file owns the key: it writes its process id into that file and listens on
 * a Unix socket beside it. A copy that loses the race gets a separate instance that only knows the
 * socket and that id. The owner hands its listening socket to a Qt local server, then checks,
 * bounds, times, reads, answers and delivers each connection. The process's own instance, its
 * launch arguments and its key places are process-wide values behind one mutex.
 */
#include "Platform/Activation/AppInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <cstring>
#include <system_error>

#include "Errors.h"
#include "Json.h"
#include "Platform/Activation/InstanceChannel.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/Faults.h"
#include "Platform/Runtime/LogSink.h"

namespace Mossquill {

namespace {

// Activations kept for the first listener; any beyond this many are not kept.
constexpr std::size_t MaxWaiting = 16;

// Guards current, launchArguments and places below.
std::mutex currentLock;
std::shared_ptr<AppInstance> current;
std::vector<std::string> launchArguments;
InstanceChannel::Places places;

// Reads from the start of the lock file without moving its offset. "4242\n" gives 4242, since
// strtoul stops at the newline. An empty or unreadable file, or an out-of-range value, gives 0.
std::uint32_t ReadProcessId(int fd) {
  char text[32] = {};
  auto n = ::pread(fd, text, sizeof(text) - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  auto value = std::strtoul(text, &end, 10);
  return value > 0 && value < 0x7FFFFFFF ? static_cast<std::uint32_t>(value) : 0;
}

int Listen(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  auto text = path.string();
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
  // The lock is held, so a socket file left here is a crashed copy's.
  ::unlink(text.c_str());
  // Mode 0600 lets only this user connect. errno is saved before close can change it.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::chmod(text.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    auto error = errno;
    ::close(fd);
    throw std::system_error(error, std::system_category(), "listen on " + text);
  }
  return fd;
}

}  // namespace

std::shared_ptr<AppInstance> AppInstance::GetCurrent() {
  std::lock_guard lock(currentLock);
  if (!current) {
    // Made with new because the constructor is private. It is created on first use with this
    // process's id.
    current.reset(new AppInstance());
    current->current_ = true;
    current->processId_ = static_cast<std::uint32_t>(::getpid());
  }
  return current;
}

void AppInstance::SetLaunchArguments(std::vector<std::string> args) {
  std::lock_guard lock(currentLock);
  launchArguments = std::move(args);
}

void AppInstance::UsePlaces(InstanceChannel::Places given) {
  std::lock_guard lock(currentLock);
  places = std::move(given);
}

AppActivation AppInstance::GetActivatedEventArgs() const {
  std::lock_guard lock(currentLock);
  return AppActivation::FromArguments(launchArguments);
}

std::shared_ptr<AppInstance> AppInstance::FindOrRegisterForKey(std::string_view key) {
  auto self = GetCurrent();
  // Asking again for the key this process already holds returns at once without touching any file.
  if (self->key_ == key && self->lockFd_ >= 0) return self;
  if (key.empty()) throw Core::Error("an instance key cannot be empty");

  InstanceChannel::Places where;
  {
    std::lock_guard lock(currentLock);
    where = places;
  }
  auto stem = InstanceChannel::FileStem(key);
  std::string why;
  // The socket name is passed so that a folder whose socket path would not fit in sockaddr_un is
  // passed over.
  auto folder = InstanceChannel::KeyFolder(where, stem + ".socket", &why);
  if (!folder) throw Core::Error("no safe folder for the instance key: " + why);
  auto lockPath = *folder / (stem + ".lock");
  auto socketPath = *folder / (stem + ".socket");

  // O_NOFOLLOW refuses a symbolic link at the lock path, and a new file is readable only by this
  // user.
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "open " + lockPath.string());
  // Only EWOULDBLOCK means another copy holds the lock. The caller then gets a non-current
  // instance carrying the socket path and the id read from the file. Its lockFd_ stays -1, so its
  // destructor touches no file.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    auto error = errno;
    if (error != EWOULDBLOCK) {
      ::close(fd);
      throw std::system_error(error, std::system_category(), "lock " + lockPath.string());
    }
    std::shared_ptr<AppInstance> other(new AppInstance());
    other->key_ = std::string(key);
    other->socket_ = socketPath;
    other->processId_ = ReadProcessId(fd);
    ::close(fd);
    return other;
  }

  int listenFd = -1;
  // If listening fails, closing the lock descriptor gives the key up before the error goes on.
  try {
    listenFd = Listen(socketPath);
  } catch (...) {
    ::close(fd);
    throw;
  }
  auto pid = std::to_string(::getpid()) + "\n";
  // Truncating first keeps the trailing digits of a longer, earlier id from following this one.
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The process id only helps a later copy; the key is held either way.
  }

  // Any key this instance held before is let go first, so the instance never holds two.
  self->ReleaseKey();
  self->key_ = std::string(key);
  self->socket_ = socketPath;
  self->lockFd_ = fd;
  self->listenFd_ = listenFd;
  return self;
}

AppInstance::~AppInstance() {
  ReleaseKey();
}

void AppInstance::ReleaseKey() {
  // Once the server has the listening descriptor, closing and deleting the server ends it, and
  // listenFd_ is not closed again. The guarded pointer is null when the application has already
  // deleted the server.
  if (serverTookSocket_) {
    // The server owns the listening socket; it may already have ended with the application.
    if (server_) {
      server_->close();
      delete server_.data();
    }
    serverTookSocket_ = false;
    listenFd_ = -1;
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  // The socket file is unlinked while the lock is still held. Closing the lock first would let a
  // new owner make its socket, only to lose it to this unlink.
  if (lockFd_ >= 0) {
    ::unlink(socket_.c_str());
    ::close(lockFd_);
  }
  lockFd_ = -1;
}

void AppInstance::RedirectActivationTo(const AppActivation& activation,
                                       std::chrono::milliseconds timeout) const {
  // Sending to this process's own socket is refused. A found owner is reached over its socket
  // within the time-out.
  if (current_) throw Core::Error("an instance cannot redirect its activation to itself");
  InstanceChannel::Send(socket_, Encode(activation), timeout);
}

void AppInstance::StartListening() {
  // Does nothing unless this is the current instance, it holds a key, it is not yet listening, and
  // an application object exists to parent the server.
  if (!current_ || listenFd_ < 0 || server_ || !QCoreApplication::instance()) return;
  // Parented to the application, so it ends with it.
  auto* server = new QLocalServer(QCoreApplication::instance());
  // On failure the descriptor stays in listenFd_, and ReleaseKey closes it.
  if (!server->listen(listenFd_)) {
    LogSink::Warn("activations not received: " + server->errorString().toStdString());
    delete server;
    return;
  }
  server_ = server;
  serverTookSocket_ = true;
  // Each signal drains every pending connection, since several may be queued by then.
  QObject::connect(server, &QLocalServer::newConnection, server, [this, server] {
    while (server->hasPendingConnections()) Accept(server->nextPendingConnection());
  });
}

void AppInstance::Accept(QLocalSocket* socket) {
  // The connecting process's user comes from the kernel. Another user's connection, or one whose
  // credentials cannot be read, is aborted unread.
  auto peer = InstanceChannel::PeerOf(static_cast<int>(socket->socketDescriptor()));
  if (!peer || !InstanceChannel::PeerAllowed(*peer)) {
    LogSink::Warn("activation refused from user " +
                  (peer ? std::to_string(peer->uid) : std::string("unknown")));
    socket->abort();
    socket->deleteLater();
    return;
  }
  // Sockets already deleted leave null pointers. Removing them first keeps the count to live
  // connections.
  std::erase_if(reading_, [](const QPointer<QLocalSocket>& open) { return open.isNull(); });
  // A launch writes at once; a connection still silent when newer ones come is the one to give way, and the
  // launch behind a dropped connection tries again.
  while (reading_.size() >= MaxReading) Drop(reading_.front());
  reading_.push_back(socket);

  // Caps what Qt buffers at a frame of the largest size (a 4-byte length plus MaxMessage), with a
  // few bytes over.
  socket->setReadBufferSize(static_cast<qint64>(InstanceChannel::MaxMessage) + 8);
  // Shared with the read handler, so a partial frame is kept between readyRead signals for as long
  // as the connection's handlers live.
  auto reader = std::make_shared<InstanceChannel::Reader>();
  // The limit timer is a child of the socket and ends with it. If it fires first, the connection
  // is dropped.
  auto* limit = new QTimer(socket);
  limit->setSingleShot(true);
  QObject::connect(limit, &QTimer::timeout, socket, [this, socket] { Drop(socket); });
  limit->start(ReadLimit);
  QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QLocalSocket::readyRead, socket,
                   [this, socket, reader] { Read(socket, *reader); });
}

void AppInstance::Read(QLocalSocket* socket, InstanceChannel::Reader& reader) {
  auto bytes = socket->readAll();
  // readAll may return only part of a frame. On NeedMore the reader keeps what came and waits for
  // the next readyRead.
  switch (reader.Feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
    case InstanceChannel::Reader::State::NeedMore:
      return;
    case InstanceChannel::Reader::State::TooLong:
      LogSink::Warn("activation dropped: longer than " + std::to_string(InstanceChannel::MaxMessage) +
                    " bytes");
      Drop(socket);
      return;
    case InstanceChannel::Reader::State::Complete:
      break;
  }
  // A frame that arrives whole but is not a valid activation message is dropped without an answer.
  auto activation = Decode(reader.Payload());
  if (!activation) {
    LogSink::Warn("activation dropped: not an activation message");
    Drop(socket);
    return;
  }
  // Leaving reading_ and stopping the timer keeps this answered connection from being dropped by a
  // newer connection or by the time limit.
  std::erase(reading_, QPointer<QLocalSocket>(socket));
  for (auto* limit : socket->findChildren<QTimer*>()) limit->stop();
  // The answer goes out before the activation is delivered: a sender that got none may send again.
  socket->write(&InstanceChannel::Accepted, 1);
  socket->flush();
  socket->disconnectFromServer();
  Deliver(*activation);
}

void AppInstance::Drop(QLocalSocket* socket) {
  std::erase(reading_, QPointer<QLocalSocket>(socket));
  if (!socket) return;
  socket->abort();
  socket->deleteLater();
}

Subscription AppInstance::AddActivatedListener(Listener listener) {
  std::vector<AppActivation> waiting;
  Subscription subscription;
  {
    std::lock_guard lock(waitingLock_);
    subscription = activated_.Add([listener = std::move(listener)](const AppActivation& activation) {
      try {
        listener(activation);
      } catch (...) {
        Faults::UnhandledUiError(std::current_exception());
      }
    });
    // The listener is added and the kept activations are taken under one lock. A Deliver on
    // another thread therefore either finds a listener or has already kept its activation, so none
    // is lost between the two.
    waiting.swap(waiting_);
  }
  if (!waiting.empty()) {
    // Kept activations are raised later on the UI thread, not inside this call. Without a UI queue
    // they are not raised.
    if (auto* queue = DispatcherQueue::Ui()) {
      queue->TryEnqueue([this, waiting] {
        for (const auto& activation : waiting) Deliver(activation);
      });
    }
  }
  return subscription;
}

void AppInstance::Deliver(const AppActivation& activation) {
  {
    std::lock_guard lock(waitingLock_);
    // The check and the keeping happen under the lock, but Raise runs outside it. A listener can
    // then add another listener without blocking on this non-recursive mutex.
    if (activated_.Count() == 0) {
      if (waiting_.size() < MaxWaiting) waiting_.push_back(activation);
      return;
    }
  }
  activated_.Raise(activation);
}

// Writes {"kind": name, "args": [...]} and adds "uri" only when it is non-empty, so a launch or
// notification message has no uri key.
std::string AppInstance::Encode(const AppActivation& activation) {
  Core::JsonWriter writer;
  writer.StartObject();
  writer.String("kind", NameOf(activation.Kind));
  writer.Key("args");
  writer.StartArray();
  for (const auto& arg : activation.Args) writer.String(arg);
  writer.EndArray();
  if (!activation.Uri.empty()) writer.String("uri", activation.Uri);
  writer.EndObject();
  return writer.Take();
}

// Gives nothing in these cases: a root that is not an object, a missing or wrongly typed kind or
// args, a uri that is not a string, an unknown kind name, or any argument that is not a string. A
// Core::Error raised while reading also gives nothing.
std::optional<AppActivation> AppInstance::Decode(std::string_view message) {
  try {
    auto document = Core::JsonDocument::Parse(message);
    const auto& root = document.Root();
    if (!root.IsObject()) return std::nullopt;
    const auto* kind = root.Find("kind");
    const auto* args = root.Find("args");
    const auto* uri = root.Find("uri");
    if (!kind || !kind->IsString() || !args || !args->IsArray() || (uri && !uri->IsString()))
      return std::nullopt;
    auto parsedKind = ActivationKindFromName(kind->String());
    if (!parsedKind) return std::nullopt;
    AppActivation activation;
    activation.Kind = *parsedKind;
    for (const auto& arg : args->Items()) {
      if (!arg.IsString()) return std::nullopt;
      activation.Args.push_back(arg.String());
    }
    if (uri) activation.Uri = uri->String();
    return activation;
  } catch (const Core::Error&) {
    return std::nullopt;
  }
}

}  // namespace Mossquill
