#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "DateTime.h"
#include "Uri.h"

namespace Mossquill {

// Hands Google sign-in to the system browser and takes it back through the per-user link scheme
// "mossquill-windows": Start opens the service's Google start page with a fresh proof's challenge, Handle
// checks the link that comes back and lets the panel finish the sign-in with the proof. Start and Handle
// run on the UI thread; only the browser launch runs on a worker, and its Navigate call may come from there.
class GoogleSignIn {
 public:
  static constexpr std::string_view Scheme = "mossquill-windows";
  static constexpr std::chrono::seconds Window{600};
  static constexpr std::size_t MaxToken = 200;
  static constexpr std::size_t MaxErrorCode = 80;
  static constexpr std::size_t MaxReturn = 2000;
  // The error code of a sign-in that never got under way, or did not finish.
  static constexpr std::string_view NotStarted = "not_started";

  // The one sign-in under way.
  struct Pending {
    std::string Proof;             // the code verifier, 43 characters
    std::string Back;              // the app path to return to, already safe
    Core::DateTimeOffset Started;  // UTC, for the record's text
    // What the 10-minute window is measured on: a change of the wall clock neither shortens nor stretches it.
    std::chrono::steady_clock::time_point Since;

    bool operator==(const Pending&) const = default;
    std::string ToString() const;  // the proof shown as ***
  };

  // Test seams: the clocks (null: the system's) and 32 random bytes (null: the cryptographic source).
  struct Seams {
    std::function<std::chrono::steady_clock::time_point()> Steady;
    std::function<Core::DateTimeOffset()> Utc;
    std::function<std::string()> RandomBytes;
  };

  explicit GoogleSignIn(Seams seams = {});

  // Opens a URI in the panel; does nothing until the composition root sets it. May be called on a worker.
  std::function<void(const Core::Uri& uri)> Navigate;

  // Begins a sign-in from the page the user is on (an absolute address, or nothing).
  void Start(const std::optional<Core::Uri>& page);
  // True when the text is a "mossquill-windows" link, whatever it holds.
  bool Handle(std::optional<std::string_view> link);
  const std::optional<Pending>& PendingSignIn() const { return pending_; }

  // The first "mossquill-windows://" link in a command line.
  static std::optional<std::string> FindLink(std::optional<std::string_view> commandLine);
  // Registers the scheme for the current user (unpackaged copies); failures are reported, never raised.
  static void RegisterScheme();
  // The registered open command; registry errors reach the caller.
  static std::optional<std::string> RegisteredCommand();

  static std::string ReturnPath(const std::optional<Core::Uri>& page);
  static std::string SafeReturn(std::optional<std::string_view> path);
  static std::string Base64Url(std::span<const std::uint8_t> bytes);
  static std::string State(std::string_view proof);
  static Core::Uri Page(std::string_view path, std::optional<std::string_view> code);
  // Whether the address is the service's sign-in finish, whose query holds the proof.
  static bool IsFinish(const Core::Uri& address);
  // The page a finish address returns to (its safe "return"), with the code as its "error" when given; it
  // never carries the proof.
  static Core::Uri ReturnPage(const Core::Uri& finish, std::optional<std::string_view> code = std::nullopt);

 private:
  std::chrono::steady_clock::time_point SteadyNow() const;

  Seams seams_;
  std::optional<Pending> pending_;
};

}  // namespace Mossquill
