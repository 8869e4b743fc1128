#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <qcorotask.h>

#include "Shortcut.h"

namespace Mossquill {

class AppHost;

// The self-check's toolkit: verdicts, waits with limits, the page's expressions and picture, the hand-off
// to an outside screenshot harness, synthetic key presses, the shortcut probe and the end of a run. Runs on
// the UI thread; everything that waits is a coroutine, so hotkeys, activations and the web view's events
// keep flowing meanwhile.
class Check {
 public:
  struct Result {
    std::string Name;
    bool Ok = false;
    std::string Detail;  // at most DetailLimit characters

    bool operator==(const Result&) const = default;
    std::string ToString() const;
  };
  using Results = std::vector<Result>;
  // How a script records a verdict (the detail is cut, the log line keeps it whole).
  using AddFunction = std::function<void(std::string_view name, bool ok, std::string_view detail)>;

  static constexpr std::size_t DetailLimit = 500;
  static constexpr int ProbeHotKeyId = 99;
  static constexpr std::chrono::milliseconds EvalLimit{60000};

  // Appends a verdict to the list and logs it.
  static void Add(Results& results, std::string_view name, bool ok, std::string_view detail);
  // The list as "results.json" holds it: one compact array of {"name","ok","detail"}.
  static std::string ResultsJson(const Results& results);

  // Evaluates the condition every 100 ms, and a last time at the limit. The condition's errors are not
  // caught.
  static QCoro::Task<bool> Until(std::function<bool()> condition, std::chrono::milliseconds limit);

  // The expression's value in the panel's page: a promise is awaited in the page; a string gives its text,
  // another value its JSON text. Never raises: "no web view", "threw: " + the exception's details as JSON,
  // or "failed: " + why (an engine that does not answer, a page that went away, the limit reached).
  static QCoro::Task<std::string> Eval(AppHost& host, std::string expression,
                                       std::chrono::milliseconds limit = EvalLimit);
  // The web view's own picture of the page as PNG; a failure is logged, never raised.
  static QCoro::Task<void> CapturePage(AppHost& host, std::filesystem::path file);
  // Writes name + ".ready" with the panel's screen bounds and waits up to 20 s for name + ".done". Raises
  // when the marker cannot be written.
  static QCoro::Task<void> Shot(std::filesystem::path folder, std::string name, AppHost& host);

  // Presses the shortcut's modifiers (Win, Ctrl, Alt, Shift) and key once, releasing in reverse order.
  static void Press(const Core::Shortcut& shortcut);
  // Presses the virtual keys once in order and releases them in reverse; a key whose release was not sent
  // is released on its own, so nothing stays held.
  static void Press(const std::vector<std::uint32_t>& keys);

  // Tries each candidate shortcut once under hotkey id 99: "ours", "taken (<error>)", "fires" or "free but
  // didn't arrive", joined with "; ".
  static QCoro::Task<std::string> ProbeShortcuts(AppHost& host);
  static const std::vector<Core::Shortcut>& ProbeCandidates();

  // Writes "results.json", sets the exit code (0 only when there are verdicts and all passed), saves the
  // report queue and ends the application through `exit` (empty: the application's event loop). Raises when
  // the file cannot be written; the exit code then stays as it was.
  static QCoro::Task<void> Finish(std::filesystem::path folder, Results results,
                                  std::function<void()> exit = {});

  // The whole script: the online checks, or the offline one when the start asked for it ("--offline" with
  // "--check"); ends with Finish.
  static QCoro::Task<void> Run(AppHost& host, std::filesystem::path folder);
  // The run without a network: that the service worker's offline page shows; one verdict through `add`.
  static QCoro::Task<void> Offline(AppHost& host, std::filesystem::path folder, AddFunction add);
};

}  // namespace Mossquill
