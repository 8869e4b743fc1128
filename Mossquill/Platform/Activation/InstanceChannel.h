#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Runtime/UserFolders.h"

namespace Mossquill {

// The pieces of the single-instance channel: the user's private socket folder, the key's lock and socket
// files, the peer check and the framing of one message (a 4-byte big-endian length, then the payload).
class InstanceChannel {
 public:
  static constexpr std::size_t MaxMessage = 64 * 1024;

  // Where a key's lock and socket may live, in order of preference.
  struct Places {
    std::optional<std::filesystem::path> Runtime;  // the user's runtime folder
    std::optional<std::filesystem::path> Data;     // the program's data folder
    std::filesystem::path Temp;                    // the user's temporary folder

    bool operator==(const Places&) const = default;
    std::string ToString() const;

    // Runtime and Temp from the user's folders.
    static Places Of(const UserFolders& folders, std::optional<std::filesystem::path> data);
  };

  // The first safe folder whose path with the socket's name fits a socket address: Runtime/Mossquill when the
  // runtime folder is ours and closed to writing by others; the data folder when it is ours and closed to
  // writing by others; Temp/mossquill-<uid>. Folders are made with mode 0700 and checked without following
  // links, so a name that someone else made first is refused, never used. Nothing, and why each was
  // refused, when none is safe.
  static std::optional<std::filesystem::path> KeyFolder(const Places& places, std::string_view socketName,
                                                        std::string* why = nullptr);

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

  // Connects to the socket, checks that its owner is this user, sends the payload and waits for the owner's
  // acknowledgement. While time is left it tries again when the owner is still starting or dropped the
  // connection before taking the payload (busy, or it gave way to newer ones). Raises an error on failure
  // or when the time runs out.
  static void Send(const std::filesystem::path& socket, std::string_view payload,
                   std::chrono::milliseconds timeout);

  static constexpr char Accepted = '\x01';
};

}  // namespace Mossquill
