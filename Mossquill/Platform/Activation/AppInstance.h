#pragma once

#include <QPointer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "Platform/Runtime/Event.h"

#include "Platform/Activation/AppActivation.h"
#include "Platform/Activation/InstanceChannel.h"

class QLocalServer;
class QLocalSocket;

namespace Mossquill {

// One copy of the program per user and key. The copy that holds a key's lock file owns the key and listens
// on the key's socket beside it, in a folder only this user can change (the runtime folder, else the data
// folder, else a private temporary folder); a later copy finds it there and redirects its activation to it.
// Redirected activations reach the owner's listeners on the UI thread.
class AppInstance {
 public:
  using Listener = std::function<void(const AppActivation&)>;

  // This process's instance.
  static std::shared_ptr<AppInstance> GetCurrent();
  // Registers the key for this process when nobody holds it (a stale socket of a copy that ended is
  // replaced) and returns the current instance; otherwise returns the instance that holds it. Raises an
  // error when no safe folder for the key exists or its files cannot be used.
  static std::shared_ptr<AppInstance> FindOrRegisterForKey(std::string_view key);

  // The activation of this process: set once by the entry from the command line.
  static void SetLaunchArguments(std::vector<std::string> args);
  // Where the key may live (the user's runtime folder, the program's data folder, the temporary folder): set
  // once by the entry before the key is registered. Without any, no key can be registered.
  static void UsePlaces(InstanceChannel::Places places);

  // Connections read at once. A further one closes the one waiting longest, so connections that stay
  // silent never shut a launch out; each is also closed when it has not sent its message within ReadLimit.
  static constexpr std::size_t MaxReading = 32;
  static constexpr std::chrono::seconds ReadLimit{2};

  ~AppInstance();

  bool IsCurrent() const { return current_; }
  const std::string& Key() const { return key_; }
  std::uint32_t ProcessId() const { return processId_; }
  AppActivation GetActivatedEventArgs() const;

  // Hands the activation to the instance that holds the key, waiting at most the time-out for it to take
  // it. Raises an error when it did not.
  void RedirectActivationTo(const AppActivation& activation, std::chrono::milliseconds timeout) const;

  // The current instance starts accepting redirected activations (UI thread, application object made).
  void StartListening();
  // Listeners run on the UI thread. Activations that arrive before the first listener wait for it.
  // A listener's error is recorded as an unexpected error of the UI; the other listeners still hear.
  Subscription AddActivatedListener(Listener listener);

  // The message that carries an activation, and back. Nothing for a message that is not one.
  static std::string Encode(const AppActivation& activation);
  static std::optional<AppActivation> Decode(std::string_view message);

 private:
  AppInstance() = default;
  void Accept(QLocalSocket* socket);
  void Read(QLocalSocket* socket, InstanceChannel::Reader& reader);
  void Drop(QLocalSocket* socket);
  void Deliver(const AppActivation& activation);
  void ReleaseKey();

  bool current_ = false;
  std::string key_;
  std::uint32_t processId_ = 0;
  std::filesystem::path socket_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  QPointer<QLocalServer> server_;
  bool serverTookSocket_ = false;
  // Oldest first; UI thread.
  std::deque<QPointer<QLocalSocket>> reading_;

  Event<const AppActivation&> activated_;
  // Held while deciding between raising and keeping an activation for the first listener.
  std::mutex waitingLock_;
  std::vector<AppActivation> waiting_;
};

}  // namespace Mossquill
