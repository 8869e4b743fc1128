/*
 * Tests how a running copy of the program is found and reached. The AppActivation tests cover how
 * command-line arguments become an activation, and how it is encoded to text and decoded with
 * strict refusals. The InstanceChannel tests cover how a key becomes a file name, which peers are
 * allowed, how messages are framed with a size limit, and which private folder holds the key's
 * lock and socket. The RuntimeFolderTest fixture points AppInstance at a private runtime folder.
 * Its tests register a key and listen, then send activations from other threads while the main
 * thread pumps events, because the owner accepts and delivers on the UI thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "Platform/Activation/AppInstance.h"
#include "Platform/Activation/InstanceChannel.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Support.h"
#include "Support/Printers.h"

namespace Mossquill {
namespace {

using namespace std::chrono_literals;

// A link counts only when it is the sole argument, and its scheme matches without regard to case.
// A scheme with nothing after the colon, another scheme, or a link following an option is a plain
// launch. The notification marker is found even as the second argument, and an empty rest after it
// still gives AppNotification.
TEST(AppActivation, KindFollowsTheArguments) {
  struct Case {
    std::vector<std::string> Args;
    ActivationKind Kind;
    std::string Uri;
  };
  const Case cases[] = {
      {{}, ActivationKind::Launch, ""},
      {{"--background"}, ActivationKind::Launch, ""},
      {{"----AppNotificationActivated:"}, ActivationKind::AppNotification, ""},
      {{"--x", "----AppNotificationActivated:do=open"}, ActivationKind::AppNotification, ""},
      {{"mossquill-windows://signin?token=abc"},
       ActivationKind::Protocol,
       "mossquill-windows://signin?token=abc"},
      {{"MOSSQUILL-WINDOWS://x"}, ActivationKind::Protocol, "MOSSQUILL-WINDOWS://x"},
      {{"mossquill-windows:"}, ActivationKind::Launch, ""},
      {{"--background", "mossquill-windows://x"}, ActivationKind::Launch, ""},
      {{"https://mossquill.example/"}, ActivationKind::Launch, ""},
  };
  for (const auto& c : cases) {
    auto activation = AppActivation::FromArguments(c.Args);
    // ArgumentText appears only in the failure message, to show which case went wrong.
    EXPECT_EQ(activation.Kind, c.Kind) << activation.ArgumentText();
    EXPECT_EQ(activation.Uri, c.Uri) << activation.ArgumentText();
    // The arguments are kept exactly as given, whatever kind was chosen.
    EXPECT_EQ(activation.Args, c.Args);
  }
  EXPECT_EQ(NameOf(ActivationKind::StartupTask), "StartupTask");
  // The numeric value of AppNotification is fixed by this check, so renumbering the enum fails
  // here.
  EXPECT_EQ(static_cast<int>(ActivationKind::AppNotification), 5001);
  // The text form never shows the arguments or the link, which may carry a sign-in token.
  auto text = AppActivation::FromArguments({"mossquill-windows://signin?token=secret"}).ToString();
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

// The round trips carry a link with double quotes, and arguments with a space, a non-ASCII letter,
// a newline and an empty string, so the encoding must escape each of these. Decode yields
// something false for every refused text.
TEST(AppActivation, MessageRoundTripAndRefusals) {
  auto activation = AppActivation::FromArguments({
      "mossquill-windows://x?y=\"z\"",
  });
  // Equality covers kind, link and arguments, so nothing may be lost or added on the way through.
  EXPECT_EQ(AppInstance::Decode(AppInstance::Encode(activation)), activation);
  auto launch = AppActivation::FromArguments({"hello world", "\u00E9\n", ""});
  EXPECT_EQ(AppInstance::Decode(AppInstance::Encode(launch)), launch);

  // The refused texts are: empty text, a non-object, no args, an unknown kind, a non-string
  // argument, a non-string uri, and truncated text. Each must give no activation at all, not a
  // partial one.
  const char* refused[] = {
      "",
      "[]",
      "{\"kind\":\"Launch\"}",
      "{\"kind\":\"Search\",\"args\":[]}",
      "{\"kind\":\"Launch\",\"args\":[1]}",
      "{\"kind\":\"Launch\",\"args\":[],\"uri\":5}",
      "{\"kind\":\"Launch\",\"args\":[]",
  };
  for (const char* message : refused) EXPECT_FALSE(AppInstance::Decode(message)) << message;
}

// In these cases letters, '.', '_' and '-' stay, and other bytes become '%' plus upper-case hex. A
// leading dot is encoded too, so ".." can never name the parent folder. For example, "../x" gives
// "%2E.%2Fx": the first '.' becomes %2E, the second stays, and '/' becomes %2F. The two UTF-8
// bytes of é give "%C3%A9".
TEST(InstanceChannel, KeysBecomeSafeFileNames) {
  struct Case {
    const char* Key;
    const char* Stem;
  };
  const Case cases[] = {
      {"Mossquill", "Mossquill"}, {"a.b_c-d", "a.b_c-d"}, {"../x", "%2E.%2Fx"},   {"..", "%2E."},
      {"a/b", "a%2Fb"},           {"a b", "a%20b"},       {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(InstanceChannel::FileStem(c.Key), c.Stem) << c.Key;
}

// Only the uid decides here. This process's uid is allowed and uid+1 is refused. Root is allowed
// only when the test itself runs as root, so root gets no pass of its own.
TEST(InstanceChannel, OnlyPeersOfThisUserAreAllowed) {
  ucred own{::getpid(), ::geteuid(), ::getegid()};
  EXPECT_TRUE(InstanceChannel::PeerAllowed(own));
  ucred other = own;
  other.uid = own.uid + 1;
  EXPECT_FALSE(InstanceChannel::PeerAllowed(other));
  ucred root = own;
  root.uid = 0;
  EXPECT_EQ(InstanceChannel::PeerAllowed(root), ::geteuid() == 0);
}

// Feeding a frame one byte at a time gives NeedMore until the final byte, and then Complete with
// the payload exactly as framed.
TEST(InstanceChannel, FramesAreBounded) {
  InstanceChannel::Reader pieces;
  auto frame = InstanceChannel::Frame("{\"kind\":\"Launch\",\"args\":[]}");
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    EXPECT_EQ(pieces.Feed(frame.substr(i, 1)), InstanceChannel::Reader::State::NeedMore);
  }
  EXPECT_EQ(pieces.Feed(frame.substr(frame.size() - 1)), InstanceChannel::Reader::State::Complete);
  EXPECT_EQ(pieces.Payload(), "{\"kind\":\"Launch\",\"args\":[]}");

  // A payload of exactly MaxMessage bytes is accepted, so the limit includes its own value.
  InstanceChannel::Reader largest;
  EXPECT_EQ(largest.Feed(InstanceChannel::Frame(std::string(InstanceChannel::MaxMessage, 'x'))),
            InstanceChannel::Reader::State::Complete);
  InstanceChannel::Reader tooLong;
  // The announced length alone decides: nothing of the body needs to arrive.
  EXPECT_EQ(
      tooLong.Feed(InstanceChannel::Frame(std::string(InstanceChannel::MaxMessage + 1, 'x')).substr(0, 4)),
      InstanceChannel::Reader::State::TooLong);
  // The sending side also throws on an overlong payload. The path does not exist and the timeout
  // is zero, so only the fact of an exception is checked.
  EXPECT_THROW(
      InstanceChannel::Send("/nonexistent/socket", std::string(InstanceChannel::MaxMessage + 1, 'x'), 0ms),
      std::exception);
}

// The folder for a key's files, from the places a copy may use. Each case starts from a runtime folder and a
// data folder's parent of this user, closed to others, and a temporary folder open to all (like /tmp); the
// folder chosen is made private to this user.
TEST(InstanceChannel, KeyLivesInTheFirstFolderOnlyThisUserCanChange) {
  namespace fs = std::filesystem;
  using Places = InstanceChannel::Places;
  // The per-user name KeyFolder uses under the temporary folder; a uid of 1000 gives
  // "mossquill-1000".
  const std::string mine = "mossquill-" + std::to_string(::geteuid());
  struct Case {
    const char* Name;
    std::function<void(const fs::path& root, Places& places)> Arrange;
    std::string Chosen;                 // under the case's folder; empty when no folder is safe
    std::vector<std::string> Refusals;  // parts of the reason given when none is
  };
  // With mode 0777 any user may add or remove entries, so KeyFolder must pass such a folder over.
  const auto openToAll = [](const fs::path& folder) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
  };
  // Someone else's name, made first: a link to a folder of theirs.
  const auto linkedAway = [](const fs::path& folder) {
    // Makes a "theirs" folder beside the name and turns the name into a link to it. The check
    // after a refusal makes sure nothing was created inside "theirs".
    fs::create_directories(folder.parent_path() / "theirs");
    fs::create_directory_symlink(folder.parent_path() / "theirs", folder);
  };
  const auto noRuntimeNorData = [](const fs::path&, Places& places) {
    places.Runtime.reset();
    places.Data.reset();
  };
  // The order of preference is the runtime folder, then the data folder, then a per-user folder in
  // the temporary folder. A place is skipped when it is open to all, is a link, or is too deep for
  // a socket path. Only when all three fail is there no folder, and the reason then names each
  // place.
  const Case cases[] = {
      {"runtime folder", [](const fs::path&, Places&) {}, "runtime/Mossquill", {}},
      {"runtime folder open to all",
       [&](const fs::path& root, Places&) { openToAll(root / "runtime"); },
       "data/Mossquill",
       {}},
      {"no runtime folder",
       [](const fs::path&, Places& places) { places.Runtime.reset(); },
       "data/Mossquill",
       {}},
      {"runtime folder is a link",
       [](const fs::path& root, Places& places) {
         // The link points at a good private folder and is still refused, so the path itself is
         // judged, not its target.
         fs::create_directory_symlink(root / "runtime", root / "runtime-link");
         places.Runtime = root / "runtime-link";
       },
       "data/Mossquill",
       {}},
      {"runtime and data folder open to all",
       [&](const fs::path& root, Places&) {
         openToAll(root / "runtime");
         openToAll(root / "data" / "Mossquill");
       },
       "tmp/" + mine,
       {}},
      {"data folder too deep for a socket",
       [](const fs::path& root, Places& places) {
         places.Runtime.reset();
         // A hundred 'd' characters plus the root and "Mossquill.socket" exceed the 108 bytes a
         // socket path may hold.
         places.Data = root / "data" / std::string(100, 'd') / "Mossquill";
         fs::create_directories(*places.Data);
       },
       "tmp/" + mine,
       {}},
      {"temporary name linked away",
       [&](const fs::path& root, Places& places) {
         // With no runtime or data folder, the temporary folder is the only place left, so failing
         // there means no folder at all.
         noRuntimeNorData(root, places);
         linkedAway(root / "tmp" / mine);
       },
       "",
       {"no runtime folder", "no data folder", (mine + " is not a folder")}},
      {"temporary name open to all",
       [&](const fs::path& root, Places& places) {
         noRuntimeNorData(root, places);
         openToAll(root / "tmp" / mine);
       },
       "",
       {(mine + " is open to other users")}},
      {"temporary name is a file",
       [&](const fs::path& root, Places& places) {
         noRuntimeNorData(root, places);
         // A plain file under the per-user name is refused as not a folder.
         Tests::WriteText(root / "tmp" / mine, "");
       },
       "",
       {(mine + " is not a folder")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh TempFolder per case, so nothing made by one case is seen by the next.
    Tests::TempFolder temp;
    const auto root = temp.Path();
    // Runtime and data start private (0700). The temporary folder gets 01777 like /tmp: anyone may
    // create, and the sticky bit stops users from removing each other's entries.
    for (const char* name : {"runtime", "data"}) {
      fs::create_directory(root / name);
      ::chmod((root / name).c_str(), 0700);
    }
    fs::create_directory(root / "tmp");
    ::chmod((root / "tmp").c_str(), 01777);
    // The order is runtime, data, temporary. Arrange may reset or replace any of them before
    // KeyFolder runs.
    Places places{root / "runtime", root / "data" / "Mossquill", root / "tmp"};
    c.Arrange(root, places);

    std::string why;
    // The reason is written into why only when no folder qualifies, and the refusal cases search
    // it for each expected part.
    auto folder = InstanceChannel::KeyFolder(places, "Mossquill.socket", &why);
    if (c.Chosen.empty()) {
      EXPECT_FALSE(folder) << folder->string();
      for (const auto& part : c.Refusals) EXPECT_NE(why.find(part), std::string::npos) << why;
      // Nothing was made in a folder that someone else may control.
      if (fs::exists(root / "tmp" / "theirs")) {
        EXPECT_TRUE(fs::is_empty(root / "tmp" / "theirs"));
      }
      continue;
    }
    ASSERT_TRUE(folder) << why;
    EXPECT_EQ(*folder, root / c.Chosen);
    // lstat rather than stat, so a link at the chosen path would show up as a link and fail
    // S_ISDIR.
    struct stat info {};
    ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    // Even a folder KeyFolder had to create in the 01777 temporary folder ends up with exactly
    // mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }

  // A folder of another user's (the test can only make one when it runs as root).
  if (::geteuid() == 0) {
    // Only root can chown the per-user name to another uid. KeyFolder must then refuse it and say
    // it belongs to another user.
    Tests::TempFolder temp;
    ::chmod(temp.Path().c_str(), 01777);
    const auto theirs = temp / mine;
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    std::string why;
    EXPECT_FALSE(
        InstanceChannel::KeyFolder(Places{std::nullopt, std::nullopt, temp.Path()}, "x.socket", &why));
    EXPECT_NE(why.find("belongs to another user"), std::string::npos) << why;
  }
}

// Keeps the key in a runtime folder of the test, and nowhere else.
class RuntimeFolderTest : public ::testing::Test {
 protected:
  // Pointing AppInstance at Places() makes FindOrRegisterForKey put each key's lock and socket
  // under runtime_/Mossquill. TearDown hands it empty places again.
  void SetUp() override {
    runtime_ = temp_ / "runtime";
    std::filesystem::create_directory(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    AppInstance::UsePlaces(Places());
  }
  void TearDown() override { AppInstance::UsePlaces({}); }
  // There is no data folder, so the only fallback from runtime_ is the test's own temporary
  // folder.
  InstanceChannel::Places Places() const { return {runtime_, std::nullopt, temp_.Path()}; }
  // Short: a socket's whole path must fit in 108 bytes.
  std::string Key() const { return "t" + std::to_string(++keys_); }
  std::filesystem::path SocketOf(const std::string& key) const {
    // Rebuilds the socket path KeyFolder and FileStem give a key; the last test checks that the
    // folder is runtime_/Mossquill.
    return runtime_ / "Mossquill" / (InstanceChannel::FileStem(key) + ".socket");
  }

  Tests::TempFolder temp_;
  std::filesystem::path runtime_;
  inline static int keys_ = 0;
};

// A second registration of the same key returns the same object. A message sent before any
// listener exists is accepted at once and delivered when the first listener is added. Every
// delivery happens on the application's thread.
TEST_F(RuntimeFolderTest, RedirectedActivationReachesTheListenerOnTheUiThread) {
  auto key = Key();
  auto instance = AppInstance::FindOrRegisterForKey(key);
  ASSERT_TRUE(instance->IsCurrent());
  EXPECT_EQ(AppInstance::FindOrRegisterForKey(key), instance);
  EXPECT_EQ(instance->ProcessId(), static_cast<std::uint32_t>(::getpid()));
  instance->StartListening();

  auto sent = AppActivation::FromArguments({"--flag", "two words"});
  // Sent before anyone listens: it is taken at once and waits for the first listener.
  std::atomic<bool> taken = false;
  // Send runs on a thread because the owner accepts on this thread, and PumpUntil keeps this
  // thread's events running while the sender waits.
  std::thread early([&] {
    InstanceChannel::Send(SocketOf(key), AppInstance::Encode(sent), 10s);
    taken = true;
  });
  ASSERT_TRUE(Tests::PumpUntil([&] { return taken.load(); }));
  early.join();
  std::vector<AppActivation> received;
  std::vector<bool> onUi;
  // listening.Reset() at the end removes the listener before received and onUi, which it writes
  // to, go away.
  auto listening = instance->AddActivatedListener([&](const AppActivation& activation) {
    received.push_back(activation);
    onUi.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
  });
  ASSERT_TRUE(Tests::PumpUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(received[0], sent);

  auto link = AppActivation::FromArguments({"mossquill-windows://signin?token=t"});
  // This message goes straight to the listener that is already registered.
  std::thread later([&] { InstanceChannel::Send(SocketOf(key), AppInstance::Encode(link), 10s); });
  ASSERT_TRUE(Tests::PumpUntil([&] { return received.size() == 2; }));
  later.join();
  EXPECT_EQ(received[1], link);
  EXPECT_EQ(onUi, (std::vector<bool>{true, true}));
  listening.Reset();
}

// A client that speaks the framing by hand: what the owner answers, or -1 when it closes the connection.
int SendRaw(const std::filesystem::path& socketPath, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -2;
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  char answer = 0;
  auto n = ::recv(fd, &answer, 1, 0);
  ::close(fd);
  // An accepted message gets the answer 1, as the next test expects.
  return n == 1 ? answer : -1;
}

// Overlong and malformed frames are closed without an answer, and only the good frame reaches the
// listener. The client sends all three in order on one thread, so a non-zero fine means the first
// two are already settled.
TEST_F(RuntimeFolderTest, OverlongAndMalformedMessagesAreDropped) {
  auto key = Key();
  auto instance = AppInstance::FindOrRegisterForKey(key);
  instance->StartListening();
  std::vector<AppActivation> received;
  auto listening = instance->AddActivatedListener([&](const AppActivation& a) { received.push_back(a); });

  std::atomic<int> tooLong = 0, malformed = 0, fine = 0;
  std::thread client([&] {
    tooLong =
        SendRaw(SocketOf(key), InstanceChannel::Frame(std::string(InstanceChannel::MaxMessage + 1, ' ')));
    malformed = SendRaw(SocketOf(key), InstanceChannel::Frame("{\"kind\":\"Launch\"}"));
    fine = SendRaw(SocketOf(key), InstanceChannel::Frame(AppInstance::Encode(AppActivation{})));
  });
  ASSERT_TRUE(Tests::PumpUntil([&] { return fine.load() != 0; }));
  client.join();
  EXPECT_EQ(tooLong.load(), -1);
  EXPECT_EQ(malformed.load(), -1);
  EXPECT_EQ(fine.load(), 1);
  ASSERT_TRUE(Tests::PumpUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(received[0], AppActivation{});
  listening.Reset();
}

// Connections that are held open and never speak (a stuck client, or a process of this user that wants the
// program deaf): a launch still hands its activation over, and the owner closes each silent one in the end.
TEST_F(RuntimeFolderTest, SilentConnectionsNeitherShutALaunchOutNorStay) {
  // The test runs two rounds: 16 silent connections, then twice MaxReading. The sockets are
  // non-blocking, so a full backlog makes connect fail with EAGAIN instead of blocking the only
  // thread that can accept.
  auto key = Key();
  auto instance = AppInstance::FindOrRegisterForKey(key);
  instance->StartListening();
  std::vector<AppActivation> received;
  auto listening = instance->AddActivatedListener([&](const AppActivation& a) { received.push_back(a); });

  for (std::size_t silent : {std::size_t{16}, 2 * AppInstance::MaxReading}) {
    SCOPED_TRACE(silent);
    std::vector<std::unique_ptr<FileDescriptor>> held;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, SocketOf(key).c_str());
    while (held.size() < silent) {
      auto fd =
          std::make_unique<FileDescriptor>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (::connect(fd->Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        held.push_back(std::move(fd));
        continue;
      }
      // The backlog is full until the owner, on this thread, accepts.
      ASSERT_EQ(errno, EAGAIN);
      // One turn of the event loop lets the owner accept, which empties the backlog for further
      // connects.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // One more turn, so connections still waiting in the backlog are accepted before the launch is
    // sent.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    auto sent = AppActivation::FromArguments({"--after", std::to_string(silent)});
    std::string failure;
    std::atomic<bool> done = false;
    // An empty failure afterwards means Send completed within its timeout although every earlier
    // connection was still open and silent.
    std::thread launch([&] {
      try {
        InstanceChannel::Send(SocketOf(key), AppInstance::Encode(sent), 10s);
      } catch (const std::exception& error) {
        failure = error.what();
      }
      done = true;
    });
    ASSERT_TRUE(Tests::PumpUntil([&] { return done.load(); }));
    launch.join();
    EXPECT_EQ(failure, "");
    ASSERT_TRUE(Tests::PumpUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received.back(), sent);
    received.clear();

    // End of stream (0) or ECONNRESET means the owner closed the connection. EAGAIN means it is
    // still open, so PumpUntil keeps trying.
    auto closedByOwner = [](int fd) {
      char byte = 0;
      auto n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
      return n == 0 || (n < 0 && errno == ECONNRESET);
    };
    for (const auto& fd : held) EXPECT_TRUE(Tests::PumpUntil([&] { return closedByOwner(fd->Get()); }));
  }
  listening.Reset();
}

TEST_F(RuntimeFolderTest, KeyHeldElsewhereGivesThatCopyAndAStaleSocketDoesNotBlock) {
  auto key = Key();
  // The key folder is learned through a throwaway socket name; no reason pointer is needed because
  // success is expected.
  auto folder = *InstanceChannel::KeyFolder(Places(), "x.socket");
  EXPECT_EQ(folder, runtime_ / "Mossquill");
  // The lock sits beside the socket, with the same FileStem and a ".lock" suffix.
  auto lockPath = folder / (InstanceChannel::FileStem(key) + ".lock");

  // Another copy holds the lock and has not (yet) made its socket.
  int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The lock file holds the owner's process id as text followed by a newline, and ProcessId reads
  // back 4242 from it.
  ASSERT_EQ(::write(held, "4242\n", 5), 5);
  // flock locks belong to the open file description, so this separate open by the same process
  // still counts as another holder.
  auto other = AppInstance::FindOrRegisterForKey(key);
  EXPECT_FALSE(other->IsCurrent());
  EXPECT_EQ(other->ProcessId(), 4242u);
  // No socket exists yet, so redirecting with a zero timeout throws.
  EXPECT_THROW(other->RedirectActivationTo(AppActivation{}, 0ms), std::exception);

  // That copy crashed: its lock went with it, its socket file stayed.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, SocketOf(key).c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(stale);
  ::close(held);

  // With the lock free, registration must succeed despite the leftover socket file, and listen at
  // the same path so the client can reach it.
  auto mine = AppInstance::FindOrRegisterForKey(key);
  ASSERT_TRUE(mine->IsCurrent());
  mine->StartListening();
  std::vector<AppActivation> received;
  auto listening = mine->AddActivatedListener([&](const AppActivation& a) { received.push_back(a); });
  std::thread client(
      [&] { InstanceChannel::Send(SocketOf(key), AppInstance::Encode(AppActivation{}), 10s); });
  ASSERT_TRUE(Tests::PumpUntil([&] { return received.size() == 1; }));
  client.join();
  listening.Reset();
}

}  // namespace
}  // namespace Mossquill
