/*
 * Carries one activation from a later copy to the copy that owns a key, and holds the parts both
 * sides share. Send frames the message with a 4-byte big-endian length and repeats SendOnce until
 * the frame is accepted or the deadline passes. Each try connects, checks that the server runs as
 * this user, writes the frame and waits for a one-byte answer. The owner side uses Reader to
 * rebuild frames and PeerOf with PeerAllowed to check callers. KeyFolder and FileStem place the
 * key's files in a folder only this user can change.
 */
#include "Platform/Activation/InstanceChannel.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "Errors.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/PrivateFolder.h"

namespace Mossquill {

namespace {

using Clock = std::chrono::steady_clock;

// The pause between tries to connect or send, cut short to whatever is left of the deadline.
constexpr int RetryPauseMs = 50;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::system_category(), what);
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A deadline already passed gives 0, so poll checks once and returns at once.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the socket to become ready; false on time-out.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    // The time left is worked out again after each interruption, so EINTR never stretches the wait
    // past the deadline.
    int ready = ::poll(&entry, 1, RemainingMs(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) ThrowErrno("poll");
  }
}

// Connects, waiting while the running copy holds the key but is not listening yet or is busy (backlog full).
int Connect(const sockaddr_un& address, Clock::time_point deadline) {
  for (;;) {
    // A fresh socket for each try. A failed one is closed when connection leaves scope.
    FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (connection.Get() < 0) ThrowErrno("socket");
    if (::connect(connection.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
      return connection.Release();
    const int error = errno;
    // Three errors are waited out: ENOENT (no socket file yet), ECONNREFUSED (nobody listening)
    // and EAGAIN (backlog full). Any other error, or any error at the deadline, is raised.
    bool later = error == ENOENT || error == ECONNREFUSED || error == EAGAIN;
    if (!later || Clock::now() >= deadline)
      throw std::system_error(error, std::system_category(), "connect to " + std::string(address.sun_path));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(RetryPauseMs, RemainingMs(deadline))));
  }
}

bool Dropped(int error) {
  return error == ECONNRESET || error == EPIPE;
}

// One connection's try: null when the running copy took the frame. When it closed the connection without an
// answer (busy, or it gave way to newer connections), the error, for the caller to try again: the running
// copy answers before it delivers, so an unanswered frame was never delivered. Other failures raise.
std::exception_ptr SendOnce(const sockaddr_un& address, std::string_view frame, Clock::time_point deadline) {
  FileDescriptor connection(Connect(address, deadline));
  const int fd = connection.Get();

  // The server's user is checked before any byte goes out, so the activation is never written to a
  // socket served by another user.
  auto peer = InstanceChannel::PeerOf(fd);
  if (!peer) ThrowErrno("peer credentials");
  if (!InstanceChannel::PeerAllowed(*peer)) {
    throw Core::Error("the socket " + std::string(address.sun_path) + " is served by user " +
                      std::to_string(peer->uid) + ", not by this user");
  }

  std::size_t sent = 0;
  while (sent < frame.size()) {
    if (!WaitFor(fd, POLLOUT, deadline))
      throw Core::Error("the running copy did not take the activation in time");
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal that would end the
    // process.
    auto n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      // On this non-blocking socket, EAGAIN only means the send buffer is full. The loop then
      // waits for room again.
      if (errno == EINTR || errno == EAGAIN) continue;
      if (Dropped(errno))
        return std::make_exception_ptr(std::system_error(errno, std::system_category(), "send"));
      ThrowErrno("send");
    }
    sent += static_cast<std::size_t>(n);
  }

  for (;;) {
    if (!WaitFor(fd, POLLIN, deadline)) throw Core::Error("the running copy did not answer in time");
    char answer = 0;
    auto n = ::recv(fd, &answer, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0 && Dropped(errno))
      return std::make_exception_ptr(std::system_error(errno, std::system_category(), "recv"));
    if (n < 0) ThrowErrno("recv");
    // A close with no answer byte may be tried again. A byte other than Accepted is a refusal and
    // raises.
    if (n == 0) return std::make_exception_ptr(Core::Error("the running copy refused the activation"));
    if (answer != InstanceChannel::Accepted) throw Core::Error("the running copy refused the activation");
    return nullptr;
  }
}

namespace fs = std::filesystem;

std::optional<fs::path> MakePrivate(const fs::path& folder, std::string* why) {
  // An existing folder is accepted here only if it then passes IsPrivate for the effective user.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = "cannot make " + folder.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!PrivateFolder::IsPrivate(folder, ::geteuid(), why)) return std::nullopt;
  return folder;
}

std::optional<fs::path> InRuntime(const fs::path& runtime, std::string* why) {
  // The runtime root itself must be closed to writing by others before the program's subfolder is
  // made in it.
  if (!PrivateFolder::IsClosedToWriting(runtime, ::geteuid(), why)) return std::nullopt;
  return MakePrivate(runtime / "Mossquill", why);
}

std::optional<fs::path> InData(const fs::path& data, std::string* why) {
  // The data folder itself is used, made with mode 0700 when missing.
  if (::mkdir(data.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = "cannot make " + data.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!PrivateFolder::IsClosedToWriting(data, ::geteuid(), why)) return std::nullopt;
  return data;
}

// Anyone may make a name in the temporary folder first, so only a folder that passes the check is used.
std::optional<fs::path> InTemp(const fs::path& temp, std::string* why) {
  // With effective user 1000, for example, this is <temp>/mossquill-1000.
  return MakePrivate(temp / ("mossquill-" + std::to_string(::geteuid())), why);
}

}  // namespace

std::string InstanceChannel::Places::ToString() const {
  return "Places { Runtime = " + (Runtime ? Runtime->string() : std::string("(none)")) +
         ", Data = " + (Data ? Data->string() : std::string("(none)")) + ", Temp = " + Temp.string() + " }";
}

InstanceChannel::Places InstanceChannel::Places::Of(const UserFolders& folders,
                                                    std::optional<fs::path> data) {
  return Places{folders.Runtime, std::move(data), folders.Temp};
}

std::optional<fs::path> InstanceChannel::KeyFolder(const Places& places, std::string_view socketName,
                                                   std::string* why) {
  struct Candidate {
    const char* Name;
    std::optional<fs::path> Root;
    fs::path Folder;
    std::optional<fs::path> (*Make)(const fs::path& root, std::string* why);
  };
  // Tried in this order. Folder is the path each Make function returns, worked out beforehand only
  // to test the socket path's length before anything is made.
  const Candidate candidates[] = {
      {"runtime folder", places.Runtime, places.Runtime.value_or(fs::path()) / "Mossquill", &InRuntime},
      {"data folder", places.Data, places.Data.value_or(fs::path()), &InData},
      {"temporary folder", places.Temp, places.Temp / ("mossquill-" + std::to_string(::geteuid())), &InTemp},
  };
  std::string refused;
  for (const auto& candidate : candidates) {
    std::string reason;
    std::optional<fs::path> folder;
    const auto socket = (candidate.Folder / socketName).string();
    // An empty path counts as missing.
    if (!candidate.Root || candidate.Root->empty()) {
      reason = std::string("no ") + candidate.Name;
    } else if (socket.size() >= sizeof(sockaddr_un::sun_path)) {
      reason = socket + " is too long for a socket";
    } else {
      folder = candidate.Make(*candidate.Root, &reason);
    }
    if (folder) return folder;
    // Reasons gather in order. With no runtime or data folder and a refused temporary folder, why
    // reads "no runtime folder; no data folder; " followed by the temporary folder's reason.
    refused += (refused.empty() ? "" : "; ") + reason;
  }
  if (why) *why = refused;
  return std::nullopt;
}

std::string InstanceChannel::FileStem(std::string_view key) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string stem;
  // Letters, digits, '.', '_' and '-' are kept; any other byte becomes '%' and two upper-case hex
  // digits. So "a/b" gives "a%2Fb", and "..x" gives "%2E.x" because only a leading dot is escaped.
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
  // Only a process running as this effective user is let through.
  return peer.uid == ::geteuid();
}

std::optional<ucred> InstanceChannel::PeerOf(int socket) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  // Credentials that cannot be read, or that come back shorter than ucred, give nothing.
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) {
    return std::nullopt;
  }
  return peer;
}

std::string InstanceChannel::Frame(std::string_view payload) {
  auto size = static_cast<std::uint32_t>(payload.size());
  std::string frame;
  frame.reserve(4 + payload.size());
  // The length goes first, most significant byte first. A 300-byte payload is preceded by 00 00 01
  // 2C.
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
  frame.append(payload);
  return frame;
}

InstanceChannel::Reader::State InstanceChannel::Reader::Feed(std::string_view bytes) {
  // Once complete or too long, the reader ignores further bytes and keeps its answer.
  if (state_ != State::NeedMore) return state_;
  buffer_.append(bytes);
  if (buffer_.size() < 4) return state_;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(buffer_[i]);
  // A claimed length over MaxMessage is refused as soon as the four length bytes arrive, before
  // any body is buffered.
  if (size > MaxMessage) {
    buffer_.clear();
    return state_ = State::TooLong;
  }
  // Feeding 00 00 00 05 'h' 'e' returns NeedMore; feeding 'l' 'l' 'o' next completes with payload
  // "hello". Bytes past the frame are discarded with the buffer.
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

  // One deadline covers every try, including the connect waits and the answer wait.
  const auto deadline = Clock::now() + timeout;
  const auto frame = Frame(payload);
  for (;;) {
    auto dropped = SendOnce(address, frame, deadline);
    if (!dropped) return;
    // A dropped try is repeated until the deadline passes, and then its error is raised.
    if (Clock::now() >= deadline) std::rethrow_exception(dropped);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(RetryPauseMs, RemainingMs(deadline))));
  }
}

}  // namespace Mossquill
