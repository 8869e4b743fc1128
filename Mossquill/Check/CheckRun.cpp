// The self-check's script: every check in order, the two hand-offs to the screenshot harness, and the end.
#include <QCoreApplication>
#include <QUuid>
#include <algorithm>
#include <memory>

#include "App/AppHost.h"
#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Check/Check.h"
#include "Check/CheckState.h"
#include "Check/Scenes.h"
#include "DateTime.h"
#include "Notice.h"
#include "Notifications/Notifier.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Runtime/Delay.h"
#include "Platform/Runtime/Faults.h"
#include "Platform/WebView/WebErrorStatus.h"
#include "Platform/WebView/WebViewCore.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/Win32.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Shell/ShortcutController.h"
#include "Shell/TrayIcon.h"
#include "Text.h"
#include "Update/StartAtSignIn.h"
#include "Web/GoogleSignIn.h"
#include "Web/PanelWindow.h"
#include "Web/WebController.h"

// Every task is made before it is awaited: g++ 12 destroys temporaries of a co_await expression twice.
namespace Mossquill {

namespace {

using namespace std::chrono_literals;

// Registers the worker for the whole site, then races its readiness against 30 s. The answer is
// the active worker's script address, "no active worker", or the timeout text; Eval's 60 s default
// covers the race.
constexpr char ServiceWorkerExpression[] =
    "navigator.serviceWorker.register('/sw.js?v=check', { scope: '/' }).then(() => "
    "Promise.race([navigator.serviceWorker.ready.then(r => r.active ? r.active.scriptURL : 'no active "
    "worker'), "
    "new Promise(r => setTimeout(() => r('not ready in 30 s'), 30000))]))";
// Posts {id:'check', do:'notifications'} to the host and resolves with the first reply tagged
// 'check' as JSON, removing its listener, or with a timeout text after 10 s.
constexpr char PageBridgeExpression[] =
    "new Promise(r => { const f = e => { if (e.data && e.data.id === 'check') { "
    "chrome.webview.removeEventListener('message', f); r(JSON.stringify(e.data)); } }; "
    "chrome.webview.addEventListener('message', f); chrome.webview.postMessage({ id: 'check', do: "
    "'notifications' }); setTimeout(() => r('no answer in 10 s'), 10000); })";
// The comma makes the script answer 'ok' after setting the address, so Eval gets a string.
constexpr char GoogleSignInExpression[] =
    "(location.href = 'https://accounts.google.com/o/oauth2/v2/auth?client_id=check', 'ok')";
constexpr char OfflineTextExpression[] = "document.body ? document.body.innerText.slice(0, 300) : ''";
// A sign-in link whose token no sign-in issued.
constexpr char StrayLink[] = "mossquill-windows://signed-in?token=check-not-issued&return=%2Fsign-in";
constexpr char DemoAddress[] = "lena.harwick@alderway.example";
// Used to build the demo notification, expected in its payload, and later cleared.
constexpr char DemoThread[] = "check-thread";

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// An expression's text that is the page's answer, not "no web view", "threw: " or "failed: ".
bool Answered(std::string_view text) {
  // The three forms Eval uses for its own outcomes are excluded, so a page answer such as a script
  // address passes.
  return text != "no web view" && !Core::Text::StartsWith(text, "threw: ") &&
         !Core::Text::StartsWith(text, "failed: ");
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  // Both sides are lowered in ASCII only, so "C:\App" matches "c:\app".
  return Contains(Core::Text::ToLowerAscii(text), Core::Text::ToLowerAscii(part));
}

// The first load result of the panel's web view: only the first counts.
struct FirstLoad {
  bool Done = false;
  bool Ok = false;
};

Subscription WatchFirstLoad(WebController& web, const std::shared_ptr<FirstLoad>& load) {
  // The shared record lets the handler and the checks read one state.
  return web.Loaded.Add([load](bool ok, const std::string&, WebErrorStatus) {
    // Only the first event counts: a failed load followed by a good one leaves Ok false.
    if (load->Done) return;
    load->Done = true;
    load->Ok = ok;
  });
}

// Polls Notifier.Listed until it rises above `before` or 3 s pass.
QCoro::Task<std::int32_t> ListedAfterShow(Notifier& notifier, std::int32_t before) {
  std::int32_t after = before;
  // A 250 ms wait precedes each read, for up to 12 reads (waited 0 to 2750 ms); the loop stops
  // once the count exceeds before and returns the last count read.
  for (auto waited = 0ms; waited < 3000ms && after <= before; waited += 250ms) {
    auto awaited1 = Delay(250ms);
    co_await std::move(awaited1);
    auto awaited2 = notifier.Listed();
    after = co_await std::move(awaited2);
  }
  co_return after;
}

Core::Notice::Mail DemoMail() {
  Core::Notice::Mail mail;
  // A fresh id each run, so repeated runs never reuse a notification id.
  mail.Id = "check-" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
  mail.At = Core::DateTimeOffset::UtcNow();
  mail.BusinessId = "check-business";
  mail.ThreadId = DemoThread;
  mail.Title = "Lena Harwick";
  mail.Subject = "Wholesale order for December";
  mail.Preview = "Hi Tessa, could we order 40 more of the large linen bags? Same colours as last time.";
  mail.From = Core::Sender{"Lena Harwick", DemoAddress};
  mail.Business = "Alderway Goods";
  mail.Url = Config::Start();
  return mail;
}

// Checks 5 to 11: the page in the hidden panel, its bridge, and the sign-in hand-off.
QCoro::Task<void> PageChecks(AppHost& host, const Check::AddFunction& add, std::shared_ptr<FirstLoad> load) {
  AppModel& model = host.Model();
  WebController& web = host.Web();

  // Up to 60 s for the first load; the verdict needs it done, successful and the window still
  // hidden.
  auto awaited3 = Check::Until([load] { return load->Done; }, 60000ms);
  co_await std::move(awaited3);
  WebViewCore* core = web.Core();
  // The detail is the page's address, or empty without a web view.
  add("page loaded hidden", load->Done && load->Ok && !model.WindowVisible(), core ? core->Source() : "");
  auto awaited4 = Delay(4000ms);
  co_await std::move(awaited4);

  auto awaited5 = Check::Eval(host, "navigator.userAgent");
  const auto agent = co_await std::move(awaited5);
  // Both the app's versioned token and Edg/ must appear in the agent.
  add("user agent", Contains(agent, "MossquillWindows/" + Config::Version()) && Contains(agent, "Edg/"),
      agent);
  auto awaited6 = Check::Eval(host, ServiceWorkerExpression);
  const auto worker = co_await std::move(awaited6);
  // A refused registration names the script too: only an answer the page gave counts.
  add("service worker", Answered(worker) && Contains(worker, "/sw.js"), worker);
  auto awaited7 = Check::Eval(host, PageBridgeExpression);
  const auto bridge = co_await std::move(awaited7);
  // A timeout text has neither field, so an unanswered bridge fails.
  add("page bridge", Contains(bridge, "\"id\":\"check\"") && Contains(bridge, "\"permission\""), bridge);
  auto awaited8 = Check::Eval(host, "document.title");
  const auto title = co_await std::move(awaited8);
  add("page title", Contains(title, "Mossquill"), title);

  // The web controller turns the page's move to Google into a sign-in request; no browser opens here.
  auto asked = std::make_shared<bool>(false);
  // The handler only records the request; it is set back to nullptr below before any error is
  // rethrown.
  host.ReplaceGoogleSignInStart([asked](const std::optional<Core::Uri>&) { *asked = true; });
  core = web.Core();
  // Kept to prove the page did not move: the verdict needs the same address after.
  const std::string before = core ? core->Source() : "";
  std::string current;
  // Shared by both guarded steps; the first rethrows when set, so it is empty entering the second.
  std::exception_ptr failure;
  try {
    auto awaited9 = Check::Eval(host, GoogleSignInExpression);
    co_await std::move(awaited9);
    auto awaited10 = Check::Until([asked] { return *asked; }, 3000ms);
    co_await std::move(awaited10);
  } catch (...) {
    failure = std::current_exception();
  }
  host.ReplaceGoogleSignInStart(nullptr);
  if (failure) std::rethrow_exception(failure);
  core = web.Core();
  current = core ? core->Source() : "";
  add("google sign-in goes to the browser", *asked && current == before,
      std::string("asked: ") + (*asked ? "True" : "False") + ", page: " + current);

  // A link no sign-in issued: the hand-off answers with the return page and "error=not_started".
  auto started = std::make_shared<std::vector<std::string>>();
  core = web.Core();
  QMetaObject::Connection watch;
  // Without a web view nothing is watched, so no navigation arrives and the check fails.
  if (core) {
    watch =
        QObject::connect(core, &WebViewCore::NavigationStarting,
                         [started](WebViewNavigationStartingArgs& args) { started->push_back(args.Uri); });
  }
  bool accepted = false;
  try {
    // Handle's answer says whether the link was taken; the wait gives up to 3 s for any
    // navigation.
    accepted = host.GoogleSignIn().Handle(std::string_view(StrayLink));
    auto awaited11 = Check::Until([started] { return !started->empty(); }, 3000ms);
    co_await std::move(awaited11);
  } catch (...) {
    failure = std::current_exception();
  }
  // Disconnected before any rethrow, so later navigations are not recorded.
  QObject::disconnect(watch);
  if (failure) std::rethrow_exception(failure);
  std::string addresses;
  bool refused = false;
  // Addresses are joined with spaces; one containing error=not_started is enough.
  for (const auto& address : *started) {
    addresses += (addresses.empty() ? "" : " ") + address;
    refused = refused || Contains(address, "error=not_started");
  }
  add("stray sign-in link refused", accepted && refused, addresses);

  // Leaves the panel hidden on the inbox page for the shortcut checks that follow.
  host.Hide("check");
  web.Open(std::string_view("/inbox"));
  auto awaited12 = Delay(3000ms);
  co_await std::move(awaited12);
}

// The host's shell, then steps 4 to 24 of the online run; errors reach the caller.
QCoro::Task<void> Online(AppHost& host, std::filesystem::path folder, Check::AddFunction add,
                         std::shared_ptr<Subscription> loadWatch) {
  AppModel& model = host.Model();
  WebController& web = host.Web();
  auto& shortcuts = host.ShortcutController();
  // Both read the model by reference; used only while this coroutine runs.
  const auto visible = [&model] { return model.WindowVisible(); };
  const auto hidden = [&model] { return !model.WindowVisible(); };

  // Sets up the shell before the first verdicts read the tray and shortcut.
  host.SetUpShell();
  add("tray icon", host.TrayIcon().Shown(), model.ShowInTray() ? "added" : "hidden by setting");
  // The detail is the taken message when one exists, else the shortcut's text.
  add("shortcut registered", shortcuts.Working(),
      model.ShortcutTaken() ? *model.ShortcutTaken() : model.ShortcutText());
  const auto command = GoogleSignIn::RegisteredCommand();
  std::string program = QCoreApplication::applicationFilePath().toStdString();
  // An empty path would match any command, since find("") answers 0; "?" keeps that from passing.
  if (program.empty()) program = "?";
  add("sign-in link registered", command && ContainsIgnoringCase(*command, program),
      command ? *command : "none");

  auto load = std::make_shared<FirstLoad>();
  *loadWatch = WatchFirstLoad(web, load);
  auto awaited13 = host.StartHidden();
  const bool started = co_await std::move(awaited13);
  const auto& runtime = web.RuntimeVersion();
  add("webview started", started, runtime && !runtime->empty() ? *runtime : "no WebView2 Runtime");
  // The page checks need a started web view; otherwise the run goes on without them.
  if (started) {
    auto awaited14 = PageChecks(host, add, load);
    co_await std::move(awaited14);
  }

  auto awaited15 = Check::ProbeShortcuts(host);
  // Always a passing verdict: the probe's text is only recorded.
  add("shortcut probe", true, co_await std::move(awaited15));

  // Presses the current shortcut, or the standard one when none is set.
  Check::Press(shortcuts.Current().Key != 0 ? shortcuts.Current() : Core::Shortcut::Standard);
  auto awaited16 = Check::Until(visible, 3000ms);
  const bool shown = co_await std::move(awaited16);
  add("shortcut shows it", shown, model.WindowVisible() ? "shown" : "still hidden");

  // Shown by hand if the shortcut failed, so the picture and hand-off still show the panel.
  if (!model.WindowVisible()) host.Show("check");
  auto awaited17 = Delay(1500ms);
  co_await std::move(awaited17);
  if (started) {
    auto awaited18 = Check::CapturePage(host, folder / "page-signin.png");
    co_await std::move(awaited18);
  }
  auto awaited19 = Check::Shot(folder, started ? "window-signin" : "window-no-webview", host);
  co_await std::move(awaited19);

  Check::Press(std::vector<std::uint32_t>{VirtualKey::Escape});
  auto awaited20 = Check::Until(hidden, 3000ms);
  // The verdict is awaited before the detail reads the visibility: arguments have no order of their own.
  const bool escaped = co_await std::move(awaited20);
  add("esc hides it", escaped, model.WindowVisible() ? "still shown" : "hidden");

  host.Show("check");
  auto awaited21 = Delay(800ms);
  co_await std::move(awaited21);
  // Moving the foreground to the shell's window stands for a click elsewhere.
  Native::SetForegroundWindow(Win32::GetShellWindow());
  auto awaited22 = Check::Until(hidden, 3000ms);
  const bool away = co_await std::move(awaited22);
  add("click away hides it", away, model.WindowVisible() ? "still shown" : "hidden");

  // With keep-open set, the same move must leave the panel shown after 1.2 s; it is cleared and
  // the panel hidden afterwards.
  model.SetKeepOpen(true);
  host.Show("check");
  auto awaited23 = Delay(800ms);
  co_await std::move(awaited23);
  Native::SetForegroundWindow(Win32::GetShellWindow());
  auto awaited24 = Delay(1200ms);
  co_await std::move(awaited24);
  add("keep open keeps it", model.WindowVisible(), model.WindowVisible() ? "shown" : "hidden");
  model.SetKeepOpen(false);
  host.Hide("check");

  using M = Core::Modifiers;
  // An empty answer counts as success. The free combination and the return to standard must
  // succeed, and the second, a clash, must be refused. In the detail "took" marks a success and
  // "took!" an unexpected one.
  const auto a = shortcuts.Change(Core::Shortcut{77, M::Ctrl | M::Alt | M::Shift});
  const auto b = shortcuts.Change(Core::Shortcut{27, M::Ctrl | M::Shift});
  const auto c = shortcuts.Change(Core::Shortcut::Standard);
  add("shortcut changes", !a && b && !c && shortcuts.Working(),
      "free: " + a.value_or("took") + "; clash: " + b.value_or("took!") + "; back: " + c.value_or("took"));

  // Each state is read after its step: on, then turned off in Windows, then the Windows switch
  // restored and the setting turned off.
  StartAtSignIn::Set(model, true);
  const auto x = StartAtSignIn::Read();
  StartAtSignIn::TurnOffInWindowsForCheck(true);
  const auto y = StartAtSignIn::Read();
  StartAtSignIn::TurnOffInWindowsForCheck(false);
  StartAtSignIn::Set(model, false);
  const auto z = StartAtSignIn::Read();
  add("start at sign-in",
      x == StartupState::On && y == StartupState::TurnedOffInWindows && z == StartupState::Off,
      "on: " + ToString(x) + ", off in Windows: " + ToString(y) + ", off: " + ToString(z));

  // When elevated, the shown check is reported as not checkable and passes.
  const bool elevated = Native::IsElevated();
  auto awaited25 = host.Notifier().Listed();
  // Counted before the demo notification is shown, as the baseline for the rise.
  const std::int32_t before = co_await std::move(awaited25);
  auto awaited26 = host.Notifier().ShowForCheck(DemoMail());
  const std::string xml = co_await std::move(awaited26);
  // The payload is saved into the results folder.
  AtomicFile::Write(folder / "notification.xml", xml, {.Subject = "notification payload", .Sync = false});
  std::string missing;
  // Every text must appear in the payload; missing ones are joined with ", " into the detail.
  for (const char* expected : {"Lena Harwick · Alderway Goods", "Wholesale order for December",
                               "Type a reply", "Send", "Done", "Mark as read", DemoThread}) {
    if (Contains(xml, expected)) continue;
    missing += (missing.empty() ? "" : ", ") + std::string(expected);
  }
  // On success the detail is the payload's length from Core::Utf16::Length.
  add("notification built", missing.empty(),
      missing.empty() ? std::to_string(Core::Utf16::Length(xml)) + " characters" : "missing: " + missing);

  if (elevated) {
    add("notification shows", true,
        "not checkable here: elevated (setting: " + host.Notifier().Setting() + ")");
  } else {
    auto awaited27 = ListedAfterShow(host.Notifier(), before);
    const std::int32_t after = co_await std::move(awaited27);
    // Passes only when the count rose, e.g. listed: 3 → 4.
    add("notification shows", after > before,
        "setting: " + host.Notifier().Setting() + ", listed: " + std::to_string(before) + " → " +
            std::to_string(after));
    auto awaited28 = Delay(800ms);
    co_await std::move(awaited28);
  }

  // The desktop hand-off comes before the scenes are drawn into the screens folder.
  auto awaited29 = Check::Shot(folder, "desktop", host);
  co_await std::move(awaited29);
  auto drawing = Shots::Run(folder / "screens");
  co_await std::move(drawing);

  if (!elevated) {
    auto awaited30 = host.Notifier().Listed();
    const std::int32_t listed = co_await std::move(awaited30);
    // Clearing the demo thread, as a read elsewhere would, must lower the count after 500 ms.
    auto awaited31 = host.Notifier().Clear(DemoThread);
    co_await std::move(awaited31);
    auto awaited32 = Delay(500ms);
    co_await std::move(awaited32);
    auto awaited33 = host.Notifier().Listed();
    const std::int32_t after = co_await std::move(awaited33);
    add("read elsewhere clears it", after < listed,
        "listed: " + std::to_string(listed) + " → " + std::to_string(after));
  }
}

}  // namespace

QCoro::Task<void> Check::Offline(AppHost& host, std::filesystem::path folder, AddFunction add) {
  // Errors are caught below and become a failing "offline check ran" verdict, so this run does not
  // raise on them.
  auto load = std::make_shared<FirstLoad>();
  // Held for the whole run, so the first load stays watched.
  Subscription watch;
  std::exception_ptr failure;
  try {
    host.SetUpShell();
    watch = WatchFirstLoad(host.Web(), load);
    auto awaited34 = host.StartHidden();
    const bool started = co_await std::move(awaited34);
    // A 30 s wait here against 60 s online; it ends quietly if no load arrives.
    auto awaited35 = Until([load] { return load->Done; }, 30000ms);
    co_await std::move(awaited35);
    auto awaited36 = Delay(2000ms);
    co_await std::move(awaited36);
    auto awaited37 = Eval(host, OfflineTextExpression);
    const auto text = co_await std::move(awaited37);
    // Needs a started web view and "offline" in any case in the page's text; the detail leads with
    // the page state.
    add("offline page from the service worker", started && ContainsIgnoringCase(text, "offline"),
        ToString(host.Model().Page()) + ": " + text);
    host.Show("check");
    auto awaited38 = Delay(1500ms);
    co_await std::move(awaited38);
    auto awaited39 = Shot(folder, "window-offline", host);
    co_await std::move(awaited39);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) add("offline check ran", false, Faults::FullText(failure));
}

QCoro::Task<void> Check::Run(AppHost& host, std::filesystem::path folder) {
  // Throws when the folder cannot be made, before any state is taken or any verdict written.
  std::filesystem::create_directories(folder);
  auto results = std::make_shared<Results>();
  // The closure holds the list by shared pointer, so every copy handed to Online or Offline
  // appends to the same list.
  const AddFunction add = [results](std::string_view name, bool ok, std::string_view detail) {
    Add(*results, name, ok, detail);
  };
  // What the user keeps is put back however the run ends. The host leaves its shell to the run (Online,
  // Offline), so that what the profile held is noted first.
  CheckState kept = CheckState::Take(host);

  // Offline catches its own errors; online ones become a failing "check ran" verdict.
  if (host.Options().Offline) {
    auto awaited40 = Offline(host, folder, add);
    co_await std::move(awaited40);
  } else {
    // The first load is watched until the online run has ended, however it ends.
    auto loadWatch = std::make_shared<Subscription>();
    std::exception_ptr failure;
    try {
      auto awaited41 = Online(host, folder, add, loadWatch);
      co_await std::move(awaited41);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) add("check ran", false, Faults::FullText(failure));
  }
  // Put back before Finish, which requests the exit.
  kept.PutBack(host);
  auto awaited42 = Finish(folder, *results);
  co_await std::move(awaited42);
}

}  // namespace Mossquill
