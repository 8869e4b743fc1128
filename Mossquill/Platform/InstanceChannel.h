#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Mossquill {

// The pieces of the single-instance channel: the user's private socket folder, the key's lock and socket
// files, the peer check and the framing of one message (a 4-byte big-endian length, then the payload).
class InstanceChannel {
 public:
  static constexpr std::size_t MaxMessage = 64 * 1024;

  // $XDG_RUNTIME_DIR/Mossquill when the runtime folder is ours and closed to others, else
  // /tmp/mossquill-<uid>; made with mode 0700 and accepted only when it is a real folder owned by this user
  // with no access for others. Nothing (and the reason) otherwise.
  static std::optional<std::filesystem::path> RuntimeFolder(std::string* why = nullptr);
  static bool IsPrivateFolder(const std::filesystem::path& folder, uid_t owner, std::string* why = nullptr);

  // The key as a file name: letters, digits, ".", "_" and "-" stay, every other byte becomes "%XX".
  static std::string FileStem(std::string_view key);

  // Only processes of this user may talk to each other.
  static bool PeerAllowed(const ucred& peer);
  static std::optional<ucred> PeerOf(int socket);

  static std::string Frame(std::string_view payload);

  // Collects one framed message from the bytes as they arrive.
  class Reader {
   public:
    enum class State { NeedMore, Complete, TooLong };
    State Feed(std::string_view bytes);
    const std::string& Payload() const { return payload_; }

   private:
    std::string buffer_;
    std::string payload_;
    State state_ = State::NeedMore;
  };

  // Connects to the socket (retrying while the owner is still starting), checks that its owner is this
  // user, sends the payload and waits for the owner's acknowledgement. Raises an error on failure or
  // when the time runs out.
  static void Send(const std::filesystem::path& socket, std::string_view payload,
                   std::chrono::milliseconds timeout);

  static constexpr char Accepted = '\x01';
};

}  // namespace Mossquill
