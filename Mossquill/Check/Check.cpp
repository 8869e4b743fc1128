/*
 * Gives the self-check its tools: verdicts, bounded waits, page evaluation, pictures, synthetic
 * keys, the shortcut probe and the run's end. A page expression runs in two steps. A start script
 * parks its outcome in a page-side slot under a fresh id. A poll script then runs every 100 ms
 * until the slot holds JSON, which Outcome turns into text. Every wait awaits Delay between
 * checks, so nothing blocks, and verdicts gather in a Results list that Finish writes out and
 * turns into the exit code.
 */
#include "Check/Check.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "App/AppHost.h"
#include "App/Program.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Json.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Input/SyntheticInput.h"
#include "Platform/Runtime/Delay.h"
#include "Platform/Runtime/Faults.h"
#include "Platform/WebView/WebViewCore.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/Win32.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Shell/MessageWindow.h"
#include "Shell/ShortcutController.h"
#include "Text.h"
#include "Web/PanelWindow.h"
#include "Web/WebController.h"

// Every task is made before it is awaited: g++ 12 destroys temporaries of a co_await expression twice.
namespace Mossquill {

namespace {

using namespace std::chrono_literals;

// Until counts time by adding this step, not by reading a clock, so its real wait can run past the
// limit.
constexpr auto PollInterval = 100ms;
// Shot waits 200 ms × 100 = 20 s for the done marker.
constexpr auto ShotInterval = 200ms;
constexpr int ShotTries = 100;

// Callers pass only a pointer set in a catch handler; a non-standard exception gives "unknown
// error".
std::string Message(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The page keeps each expression's outcome under its own id until the program collects it: the engine
// answers runJavaScript at once and never awaits a promise itself. The outcome is JSON text made in the
// page: {"result":{"type":..,"value":..}} or {"threw":{..}}.
std::string StartScript(const std::string& id, const std::string& expression) {
  // Spliced in as a quoted string literal, so id e7 is read as slots["e7"].
  const std::string key = Core::JsonWriter::Quote(id);
  // The slot starts null and done writes only while it is null, so only the first settle counts.
  // Values JSON.stringify cannot give, such as functions or a BigInt, fall back to their type and
  // String(v). The script returns 'started' at once.
  return "(() => {\n"
         "const slots = window.__mossquillCheck || (window.__mossquillCheck = {});\n"
         "slots[" +
         key +
         "] = null;\n"
         "const done = text => { if (slots[" +
         key + "] === null) slots[" + key +
         "] = text; };\n"
         "(async () => (\n" +
         expression +
         "\n))().then(v => {\n"
         "  if (v === undefined) return done('{\"result\":{\"type\":\"undefined\"}}');\n"
         "  let json;\n"
         "  try { json = JSON.stringify(v); } catch (e) {}\n"
         "  if (json === undefined) return done(JSON.stringify({ result: { type: typeof v, description: "
         "String(v) } }));\n"
         "  done('{\"result\":{\"type\":' + JSON.stringify(typeof v) + ',\"value\":' + json + '}}');\n"
         "}, e => {\n"
         "  let description;\n"
         "  try { description = String(e && e.stack ? e.stack : e); } catch (x) { description = "
         "'unprintable'; }\n"
         "  done(JSON.stringify({ threw: { text: 'Uncaught', exception: { type: typeof e,\n"
         "    className: e && e.constructor ? String(e.constructor.name) : undefined, description } } }));\n"
         "});\n"
         "return 'started';\n"
         "})()";
}

std::string PollScript(const std::string& id) {
  const std::string key = Core::JsonWriter::Quote(id);
  // Answers 'gone' when the table or id is missing, as after a reload, and 'waiting' while the
  // slot is null. Otherwise the slot is deleted, so each outcome is read once.
  return "(() => { const slots = window.__mossquillCheck;\n"
         "if (!slots || !(" +
         key +
         " in slots)) return 'gone';\n"
         "const text = slots[" +
         key +
         "]; if (text === null) return 'waiting';\n"
         "delete slots[" +
         key + "]; return text; })()";
}

// What runJavaScript's JSON answer holds when it is a string; nothing for another value.
std::optional<std::string> AnswerText(const std::string& json) {
  // '"started"' gives started; a number, null or object gives nothing.
  const auto answer = Core::JsonDocument::Parse(json);
  if (!answer.Root().IsString()) return std::nullopt;
  return answer.Root().String();
}

// The page's outcome turned into the expression's text.
std::string Outcome(const std::string& json) {
  // {"result":{"type":"number","value":42}} gives 42, a string value its unquoted text, and a
  // result without value its whole JSON; an outcome with neither raises, which Eval reports as
  // "failed: ".
  const auto outcome = Core::JsonDocument::Parse(json);
  if (const auto* threw = outcome.Root().Find("threw")) return "threw: " + std::string(threw->Raw());
  const auto* result = outcome.Root().Find("result");
  if (!result) throw Core::Error("the answer has no result");
  if (const auto* value = result->Find("value"))
    return value->IsString() ? value->String() : std::string(value->Raw());
  return std::string(result->Raw());
}

QCoro::Task<std::string> Evaluate(AppHost& host, std::string expression, std::chrono::milliseconds limit) {
  // Shared by every call, so overlapping evaluations get ids e1, e2, … and never share a slot.
  static std::atomic<std::uint64_t> next{1};
  const std::string id = "e" + std::to_string(next++);
  WebViewCore* core = host.Web().Core();
  if (!core) co_return "no web view";
  auto awaited1 = core->ExecuteScriptAsync(StartScript(id, expression));
  const auto started = AnswerText(co_await std::move(awaited1));
  if (started != "started") co_return "failed: the expression did not run";
  // Starts after the start script answered, so the limit covers only the polling.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Read again each round: the web view can go away during an await.
    core = host.Web().Core();
    if (!core) co_return "failed: the web view closed";
    auto awaited2 = core->ExecuteScriptAsync(PollScript(id));
    const auto answer = AnswerText(co_await std::move(awaited2));
    if (!answer) co_return "failed: the page gave no outcome";
    if (*answer == "gone") co_return "failed: the page changed before the expression answered";
    if (*answer != "waiting") co_return Outcome(*answer);
    // Checked after a poll, so even a zero limit gets one poll.
    if (std::chrono::steady_clock::now() >= deadline) break;
    auto awaited3 = Delay(PollInterval);
    co_await std::move(awaited3);
  }
  co_return "failed: no answer within " + std::to_string(limit.count()) + " ms";
}

// 0x1004D gives 0x4D.
std::uint16_t Low(std::uint32_t key) {
  return static_cast<std::uint16_t>(key & 0xFFFF);
}

KeyInput Key(std::uint32_t key, bool up) {
  KeyInput input;
  input.VirtualKey = Low(key);
  input.Flags = up ? KeyEventFlag::KeyUp : 0;
  return input;
}

}  // namespace

std::string Check::Result::ToString() const {
  return "Check.Result { Name = " + Name + ", Ok = " + (Ok ? "true" : "false") + ", Detail = " + Detail +
         " }";
}

void Check::Add(Results& results, std::string_view name, bool ok, std::string_view detail) {
  results.push_back(Result{std::string(name), ok, Core::Utf16::Cut(detail, DetailLimit)});
  Log::Info("check " + std::string(ok ? "ok" : "FAILED") + " " + std::string(name) + ": " +
            std::string(detail));
}

std::string Check::ResultsJson(const Results& results) {
  Core::JsonWriter json;
  json.StartArray();
  for (const auto& result : results) {
    json.StartObject();
    json.String("name", result.Name);
    json.Bool("ok", result.Ok);
    json.String("detail", result.Detail);
    json.EndObject();
  }
  json.EndArray();
  return json.Take();
}

QCoro::Task<bool> Check::Until(std::function<bool()> condition, std::chrono::milliseconds limit) {
  std::chrono::milliseconds elapsed{0};
  for (;;) {
    // With 250 ms the condition runs at 0, 100 and 200, then once more at 300, whose answer is
    // returned; a zero limit runs it just once.
    if (elapsed >= limit) co_return condition();
    if (condition()) co_return true;
    auto awaited4 = Delay(PollInterval);
    co_await std::move(awaited4);
    elapsed += PollInterval;
  }
}

QCoro::Task<std::string> Check::Eval(AppHost& host, std::string expression, std::chrono::milliseconds limit) {
  // Any raise from Evaluate or Outcome becomes a "failed: " answer instead of escaping.
  std::exception_ptr failure;
  try {
    auto awaited5 = Evaluate(host, std::move(expression), limit);
    co_return co_await std::move(awaited5);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return "failed: " + Message(failure);
}

QCoro::Task<void> Check::CapturePage(AppHost& host, std::filesystem::path file) {
  WebViewCore* core = host.Web().Core();
  if (!core) co_return;
  std::exception_ptr failure;
  try {
    auto awaited6 = core->CapturePreviewAsync();
    const QImage picture = co_await std::move(awaited6);
    if (picture.isNull()) throw Core::Error("the web view gave no picture");
    // Encoded into memory first, then written in one step without a sync.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) throw Core::Error("the picture could not be encoded");
    AtomicFile::Write(file, std::string_view(png.constData(), static_cast<std::size_t>(png.size())),
                      {.Subject = "page picture", .Sync = false});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Log::Warn("page picture failed: " + Message(failure));
}

QCoro::Task<void> Check::Shot(std::filesystem::path folder, std::string name, AppHost& host) {
  // The marker reads x y width height, e.g. "100 200 400 600".
  const auto bounds = host.Window().ScreenBounds();
  // Written whole and renamed into place, so a harness that sees the file sees all of it.
  AtomicFile::Write(folder / (name + ".ready"),
                    std::to_string(bounds.x()) + " " + std::to_string(bounds.y()) + " " +
                        std::to_string(bounds.width()) + " " + std::to_string(bounds.height()),
                    {.Subject = "hand-off marker", .Sync = false});
  const auto done = folder / (name + ".done");
  for (int i = 0; i < ShotTries; ++i) {
    // This form answers false on error, so an unreadable folder counts as not done; after the last
    // try it returns silently.
    std::error_code error;
    if (std::filesystem::exists(done, error)) co_return;
    auto awaited7 = Delay(ShotInterval);
    co_await std::move(awaited7);
  }
}

void Check::Press(const Core::Shortcut& shortcut) {
  std::vector<std::uint32_t> keys;
  // Fixed order Win, Ctrl, Alt, Shift, then the key: Ctrl+Shift with key k gives {Control, Shift,
  // k}.
  if (Core::HasFlag(shortcut.Modifiers, Core::Modifiers::Win)) keys.push_back(VirtualKey::LeftWin);
  if (Core::HasFlag(shortcut.Modifiers, Core::Modifiers::Ctrl)) keys.push_back(VirtualKey::Control);
  if (Core::HasFlag(shortcut.Modifiers, Core::Modifiers::Alt)) keys.push_back(VirtualKey::Alt);
  if (Core::HasFlag(shortcut.Modifiers, Core::Modifiers::Shift)) keys.push_back(VirtualKey::Shift);
  keys.push_back(static_cast<std::uint32_t>(shortcut.Key));
  Press(keys);
}

void Check::Press(const std::vector<std::uint32_t>& keys) {
  const std::size_t n = keys.size();
  if (n == 0) return;
  // Presses come first and releases mirror them: {A, B, C} gives A↓ B↓ C↓ C↑ B↑ A↑, so key i's
  // release is record 2n-1-i.
  std::vector<KeyInput> inputs(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    inputs[i] = Key(keys[i], false);
    inputs[2 * n - 1 - i] = Key(keys[i], true);
  }
  const auto count = static_cast<std::uint32_t>(inputs.size());
  const std::uint32_t sent = Win32::SendInput(count, inputs.data(), static_cast<int>(sizeof(KeyInput)));
  if (sent == count) return;
  Log::Warn("check: only " + std::to_string(sent) + " key events sent");
  // Key i went down when i < sent, and came up when its release (record 2n-1-i) was among those sent: the
  // rest are released one by one, last pressed first, so no modifier stays held on the display.
  const std::size_t pressed = std::min<std::size_t>(sent, n);
  for (std::size_t i = pressed; i-- > 0;) {
    if (2 * n - 1 - i < sent) continue;
    const KeyInput release = Key(keys[i], true);
    Win32::SendInput(1, &release, static_cast<int>(sizeof(KeyInput)));
  }
}

const std::vector<Core::Shortcut>& Check::ProbeCandidates() {
  using M = Core::Modifiers;
  static const std::vector<Core::Shortcut> candidates{
      {77, M::Win | M::Ctrl}, {69, M::Win | M::Ctrl},
      {73, M::Win | M::Ctrl}, {77, M::Win | M::Ctrl | M::Shift},
      {77, M::Win | M::Alt},  {77, M::Win | M::Shift},
      {77, M::Ctrl | M::Alt}, {77, M::Ctrl | M::Alt | M::Shift},
      {32, M::Ctrl | M::Alt}, {32, M::Ctrl | M::Shift},
      {32, M::Alt},
  };
  return candidates;
}

QCoro::Task<std::string> Check::ProbeShortcuts(AppHost& host) {
  // Shared by the hotkey handler and the waits below; only the probe's own id sets it.
  auto arrived = std::make_shared<bool>(false);
  auto& window = host.MessageWindow();
  // Held until the coroutine ends, so the handler stays added for every candidate.
  const auto listening = window.HotKey.Add([arrived](std::int32_t id) {
    if (id == ProbeHotKeyId) *arrived = true;
  });
  std::string text;
  std::exception_ptr failure;
  try {
    for (const auto& candidate : ProbeCandidates()) {
      std::string verdict;
      const auto parts = Core::Shortcut::Parts(candidate);
      // Parts a, b, c give a+b+c.
      for (std::size_t i = 0; i < parts.size(); ++i) verdict += (i ? "+" : "") + parts[i];
      const auto& current = host.ShortcutController().Current();
      // Key 0 means no shortcut is set; the app's own shortcut is never registered a second time.
      if (current.Key != 0 && current == candidate) {
        verdict += " ours";
      } else {
        // Cleared first so the error read next belongs to this call.
        Native::SetLastError(0);
        const bool registered =
            Win32::RegisterHotKey(window.Handle(), ProbeHotKeyId,
                                  static_cast<std::uint32_t>(candidate.Modifiers) | HotKeyModifier::NoRepeat,
                                  static_cast<std::uint32_t>(candidate.Key));
        const std::uint32_t error = Native::GetLastError();
        if (!registered) {
          verdict += " taken (" + std::to_string(error) + ")";
        } else {
          *arrived = false;
          Press(candidate);
          auto awaited8 = Until([arrived] { return *arrived; }, 1000ms);
          co_await std::move(awaited8);
          // Unregistered either way, freeing id 99 for the next candidate.
          Win32::UnregisterHotKey(window.Handle(), ProbeHotKeyId);
          verdict += *arrived ? " fires" : " free but didn't arrive";
        }
      }
      if (!text.empty()) text += "; ";
      text += verdict;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure ends the probe with no partial text.
  if (failure) std::rethrow_exception(failure);
  co_return text;
}

QCoro::Task<void> Check::Finish(std::filesystem::path folder, Results results, std::function<void()> exit) {
  // An empty list is never a pass: it exits with 1.
  const bool ok =
      !results.empty() && std::all_of(results.begin(), results.end(), [](const Result& r) { return r.Ok; });
  AtomicFile::Write(folder / "results.json", ResultsJson(results), {.Subject = "check results"});
  Program::SetExitCode(ok ? 0 : 1);
  // The report queue is saved before the exit is requested.
  Reporter::Shared().SaveNow();
  if (exit) {
    exit();
  } else {
    // Without a callback the event loop ends with the code just set.
    QCoreApplication::exit(Program::ExitCode());
  }
  co_return;
}

}  // namespace Mossquill
