#include "Platform/InstanceChannel.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "Errors.h"
#include "Platform/FileDescriptor.h"

namespace Mossquill {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::system_category(), what);
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the socket to become ready; false on time-out.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, RemainingMs(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) ThrowErrno("poll");
  }
}

std::optional<std::filesystem::path> MakePrivate(const std::filesystem::path& folder, std::string* why) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = "cannot make " + folder.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!InstanceChannel::IsPrivateFolder(folder, ::geteuid(), why)) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> InstanceChannel::RuntimeFolder(std::string* why) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && std::filesystem::path(runtime).is_absolute()) {
    struct stat info {};
    // The runtime folder must be ours and closed to writing by others, or a folder made in it could be
    // swapped under us.
    if (::lstat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 022) == 0) {
      if (auto folder = MakePrivate(std::filesystem::path(runtime) / "Mossquill", why)) return folder;
    }
  }
  return MakePrivate(std::filesystem::path("/tmp") / ("mossquill-" + std::to_string(::geteuid())), why);
}

bool InstanceChannel::IsPrivateFolder(const std::filesystem::path& folder, uid_t owner, std::string* why) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (why) *why = folder.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    if (why) *why = folder.string() + " is not a folder";
    return false;
  }
  if (info.st_uid != owner) {
    if (why) *why = folder.string() + " belongs to another user";
    return false;
  }
  if ((info.st_mode & 077) != 0) {
    if (why) *why = folder.string() + " is open to other users";
    return false;
  }
  return true;
}

std::string InstanceChannel::FileStem(std::string_view key) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string stem;
  for (unsigned char c : key) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-';
    // A stem of dots alone would name the folder itself or its parent.
    if (plain && !(c == '.' && stem.empty())) {
      stem += static_cast<char>(c);
    } else {
      stem += '%';
      stem += Digits[c >> 4];
      stem += Digits[c & 0xF];
    }
  }
  return stem;
}

bool InstanceChannel::PeerAllowed(const ucred& peer) {
  return peer.uid == ::geteuid();
}

std::optional<ucred> InstanceChannel::PeerOf(int socket) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) {
    return std::nullopt;
  }
  return peer;
}

std::string InstanceChannel::Frame(std::string_view payload) {
  auto size = static_cast<std::uint32_t>(payload.size());
  std::string frame;
  frame.reserve(4 + payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
  frame.append(payload);
  return frame;
}

InstanceChannel::Reader::State InstanceChannel::Reader::Feed(std::string_view bytes) {
  if (state_ != State::NeedMore) return state_;
  buffer_.append(bytes);
  if (buffer_.size() < 4) return state_;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(buffer_[i]);
  if (size > MaxMessage) {
    buffer_.clear();
    return state_ = State::TooLong;
  }
  if (buffer_.size() < 4 + static_cast<std::size_t>(size)) return state_;
  payload_ = buffer_.substr(4, size);
  buffer_.clear();
  return state_ = State::Complete;
}

void InstanceChannel::Send(const std::filesystem::path& socketPath, std::string_view payload,
                           std::chrono::milliseconds timeout) {
  if (payload.size() > MaxMessage)
    throw Core::Error("the activation is larger than " + std::to_string(MaxMessage) + " bytes");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  auto path = socketPath.string();
  if (path.size() >= sizeof(address.sun_path)) throw Core::Error("the socket path is too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  auto deadline = Clock::now() + timeout;
  std::optional<FileDescriptor> connection;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) ThrowErrno("socket");
    connection.emplace(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) break;
    // The running copy holds the key but may not be listening yet; it also may be busy (backlog full).
    bool later = errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN;
    if (!later || Clock::now() >= deadline) ThrowErrno("connect to " + path);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, RemainingMs(deadline))));
  }
  int fd = connection->Get();

  auto peer = PeerOf(fd);
  if (!peer) ThrowErrno("peer credentials");
  if (!PeerAllowed(*peer)) {
    throw Core::Error("the socket " + path + " is served by user " + std::to_string(peer->uid) +
                      ", not by this user");
  }

  auto frame = Frame(payload);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    if (!WaitFor(fd, POLLOUT, deadline))
      throw Core::Error("the running copy did not take the activation in time");
    auto n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ThrowErrno("send");
    }
    sent += static_cast<std::size_t>(n);
  }

  for (;;) {
    if (!WaitFor(fd, POLLIN, deadline)) throw Core::Error("the running copy did not answer in time");
    char answer = 0;
    auto n = ::recv(fd, &answer, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) ThrowErrno("recv");
    if (n == 0 || answer != Accepted) throw Core::Error("the running copy refused the activation");
    return;
  }
}

}  // namespace Mossquill
