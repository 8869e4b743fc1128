/*
 * Builds a fixed list of screenshot scenes and draws each one into a PNG file. MakeShots fills the
 * list through three builders, for the panel, Settings and framed windows; each builder pairs a
 * Stage lambda that sets up a fresh staged model with a View that builds content over it, and
 * Build keeps that list for the process's life. Run passes each scene to Take, which shows the
 * content either as a panel preview sized in physical pixels or inside a styled frame, waits for
 * it to settle, applies After when set, and hands the picture to Save, which encodes it and writes
 * it atomically. A failing scene is logged through FailureLine and left out of the count, while
 * Watch routes markup warnings from Qt's log into the program's log.
 */
#include "Check/Scenes.h"

#include <QBuffer>
#include <QByteArray>
#include <QtGlobal>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>

#include "Base/AppModel.h"
#include "Base/Log.h"
#include "Check/StoreImages.h"
#include "Errors.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Runtime/Delay.h"
#include "Platform/Runtime/Faults.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/Markup.h"
#include "Platform/Views/MarkupView.h"
#include "UI/AboutView.h"
#include "UI/FirstRunView.h"
#include "UI/SettingsView.h"
#include "UI/WindowFrame.h"
#include "UI/WindowStyle.h"
#include "Web/PageOverlay.h"
#include "Web/PanelBand.h"

namespace Mossquill {

namespace {

using Core::Modifiers;
using Core::Shortcut;

// Markup for the panel preview's plain page, which stands in for the web content.
constexpr char PanelPageAddress[] = "ms-appx:///UI/PanelPage.xaml";
// Inches per meter (1 / 0.0254); Save uses it to turn 96 dots per inch times the scale into the
// dots per meter a PNG header stores.
constexpr double InchesPerMeter = 39.37007874015748;

// Halves go to the even neighbour; values beyond 32 bits are clamped.
int RoundEven(double value) {
  // With the default rounding mode, nearbyint sends halves to the even neighbour: 262.5 becomes
  // 262 and 263.5 becomes 264, so 1040 at scale 1.25 gives exactly 1300.
  const double rounded = std::nearbyint(value);
  // The comparisons are negated, so a NaN fails both of them and comes back as the largest int
  // instead of reaching the cast.
  if (!(rounded < std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (!(rounded > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(rounded);
}

// Keeps only the text after the last "::", so "Core::InvalidOperationError" becomes
// "InvalidOperationError"; a name without "::" is returned whole.
std::string ShortKind(const std::string& kind) {
  const auto colon = kind.rfind("::");
  return colon == std::string::npos ? kind : kind.substr(colon + 2);
}

// The cast to unsigned prints negative codes in two's complement (-1 gives "FFFFFFFF"); nine chars
// hold the eight digits plus the terminator.
std::string Hex8(std::int32_t code) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<std::uint32_t>(code));
  return text;
}

// One warning: the short kind, the code in hex, the message and the inner error's message (empty
// when there is none), followed by the full fault text on the lines after it.
std::string FailureLine(const std::string& name, std::exception_ptr error) {
  const Core::ErrorFacts facts = Core::Describe(error);
  const std::string inner = facts.Inner ? Core::Describe(facts.Inner).Message : std::string();
  return "shot " + name + " failed: " + ShortKind(facts.Kind) + " 0x" + Hex8(facts.Code) + " " +
         facts.Message + " " + inner + "\n" + Faults::FullText(error);
}

// Builds an UpdateState with only its kind and an optional version; the caller sets Progress,
// Message or Checked afterwards where a scene needs them.
UpdateState Update(UpdateKind kind, std::optional<std::string> version = std::nullopt) {
  UpdateState state;
  state.Kind = kind;
  state.Version = std::move(version);
  return state;
}

// Fixed texts the update and failed-page scenes show, so every run draws the same words.
const std::string Version = "1.1 (1240)";
const std::string LoadError = "The server took too long to respond (ERR_TIMED_OUT)";
const std::string UpdateFailure =
    "The update couldn\u2019t download (the connection was lost). Mossquill tries again in an hour.";

// Settings resolves its markup from the class's static member, while Welcome and About read it
// from the view they just built; Panel returns an empty URL because Take places the preview
// itself.
ShotContent Settings(AppModel& model) {
  return {std::make_unique<SettingsView>(model), Markup::Resolve(SettingsView::Markup)};
}

ShotContent Welcome(AppModel& model) {
  auto view = std::make_unique<FirstRunView>(model);
  const QUrl markup = view->View().Markup;
  return {std::move(view), markup};
}

ShotContent About(AppModel& model) {
  auto view = std::make_unique<AboutView>(model);
  const QUrl markup = view->View().Markup;
  return {std::move(view), markup};
}

ShotContent Panel(AppModel& model) {
  return {Shots::MakePanelPreview(model), QUrl()};
}

// Panel set to true makes Take size the window from Width and PanelHeight; Title and Dark stay
// unset because the preview is always drawn light.
Shots::Shot PanelShot(std::string name, double width, double height, std::function<void(AppModel&)> stage) {
  Shots::Shot shot;
  shot.Name = std::move(name);
  shot.View = Panel;
  shot.Stage = std::move(stage);
  shot.Width = width;
  shot.Panel = true;
  shot.PanelHeight = height;
  return shot;
}

// Every Settings scene is 600 wide and first gets Everything, so a scene's own stage only
// overrides what it names; After is left empty unless a recorder state is given.
Shots::Shot SettingsShot(std::string name, bool dark, std::function<void(AppModel&)> stage = {},
                         std::function<void(QObject&)> after = {}) {
  Shots::Shot shot;
  shot.Name = std::move(name);
  shot.View = Settings;
  shot.Stage = [stage = std::move(stage)](AppModel& model) {
    Shots::Everything(model);
    if (stage) stage(model);
  };
  shot.Title = QStringLiteral("Mossquill Settings");
  shot.Width = 600;
  shot.Dark = dark;
  shot.After = std::move(after);
  return shot;
}

// Unlike SettingsShot, the stage runs alone here, without Everything in front of it.
Shots::Shot FramedShot(std::string name, std::function<ShotContent(AppModel&)> view, QString title,
                       double width, bool dark, std::function<void(AppModel&)> stage) {
  Shots::Shot shot;
  shot.Name = std::move(name);
  shot.View = std::move(view);
  shot.Stage = std::move(stage);
  shot.Title = std::move(title);
  shot.Width = width;
  shot.Dark = dark;
  return shot;
}

// The Settings recorder in one state, as the recorder itself would leave it.
std::function<void(QObject&)> Recorder(bool recording, std::optional<Shortcut> refused, Modifiers held,
                                       std::string note, NoteKind kind) {
  // Captures by value so the lambda outlives this call; Changed runs after all five setters so the
  // view refreshes from the finished state.
  return [=](QObject& object) {
    auto* view = qobject_cast<SettingsView*>(&object);
    // After receives whatever view model the scene built, so a recorder placed on any other scene
    // fails that scene.
    if (!view) throw Core::InvalidOperationError("The recorder's state needs the Settings view.");
    view->SetRecording(recording);
    view->SetRefused(refused);
    view->SetHeld(held);
    view->SetNote(note);
    view->SetNoteKind(kind);
    view->Changed();
  };
}

std::vector<Shots::Shot> MakeShots() {
  // The same closing sentence for the two warning notes that take their first words from
  // KnownClash and Problem; when those return nothing, the note is just this tail.
  const std::string tail = " " + Shots::DefaultText() + " still works.";
  const Shortcut taken{32, Modifiers::Ctrl | Modifiers::Alt};
  const Shortcut windows{83, Modifiers::Win | Modifiers::Shift};
  const Shortcut modifier{77, Modifiers::Alt};
  // Read when a stage runs rather than when the list is built, so times stay relative to the
  // drawing even though Build keeps the list.
  const auto now = [] { return Core::DateTimeOffset::UtcNow(); };
  // The offline and back-online scenes share the Offline page and the visible window and differ
  // only in the online flag.
  const auto offline = [](bool online) {
    return [online](AppModel& model) {
      model.SetPage(PageState::Offline);
      model.SetOnline(online);
      model.SetWindowVisible(true);
    };
  };
  const auto page = [](PageState state) { return [state](AppModel& model) { model.SetPage(state); }; };
  const auto update = [](UpdateState state) { return [state](AppModel& model) { model.SetUpdate(state); }; };
  const auto permission = [](NotificationPermission value) {
    return [value](AppModel& model) { model.SetNotificationPermission(value); };
  };
  const auto delivery = [](Delivery value) { return [value](AppModel& model) { model.SetDelivery(value); }; };
  const auto startup = [](StartupState value) {
    return [value](AppModel& model) { model.SetStartup(value); };
  };

  // Only this state gets a Progress of 0.42; the "downloading-unknown" scene uses the same kind
  // without one.
  UpdateState downloading = Update(UpdateKind::Downloading, Version);
  downloading.Progress = 0.42;
  UpdateState failed = Update(UpdateKind::Failed, Version);
  failed.Message = UpdateFailure;

  const QString about = QStringLiteral("About Mossquill");
  const QString welcome = QStringLiteral("Welcome to Mossquill");
  return {
      PanelShot("window-loading", 1040, 720, page(PageState::Loading)),
      PanelShot("window-offline", 1040, 720, offline(false)),
      PanelShot("window-back-online", 1040, 720, offline(true)),
      PanelShot("window-failed", 1040, 720,
                [now](AppModel& model) {
                  // A failed page with its error text and a retry due eight seconds after staging.
                  model.SetPage(PageState::Failed);
                  model.SetWindowVisible(true);
                  model.SetLoadError(LoadError);
                  model.SetNextRetry(now() + std::chrono::seconds(8));
                }),
      PanelShot("window-trying", 1040, 720,
                [](AppModel& model) {
                  // The same failed page, now reloading and with no retry time set.
                  model.SetPage(PageState::Failed);
                  model.SetWindowVisible(true);
                  model.SetReloading(true);
                  model.SetLoadError(LoadError);
                }),
      PanelShot("window-no-webview", 1040, 720, page(PageState::NoWebView)),
      PanelShot("window-band", 1040, 240, page(PageState::Ready)),
      PanelShot("window-band-keep-open", 1040, 240,
                [](AppModel& model) {
                  // The short band scenes (240 tall) differ only in keepOpen.
                  model.SetPage(PageState::Ready);
                  model.SetKeepOpen(true);
                }),
      PanelShot("window-narrow-offline", 420, 600, offline(false)),
      SettingsShot("settings", false),
      SettingsShot("settings-dark", true),
      SettingsShot("settings-dark-update-ready", true, update(Update(UpdateKind::Ready, Version))),
      SettingsShot("settings-shortcut-recording", false, {},
                   Recorder(true, std::nullopt, Modifiers::None, Shots::PromptText(), NoteKind::Info)),
      SettingsShot("settings-shortcut-held", false, {},
                   Recorder(true, std::nullopt, Modifiers::Win | Modifiers::Ctrl, Shots::PromptText(),
                            NoteKind::Info)),
      SettingsShot(
          "settings-shortcut-taken", false, {},
          Recorder(false, taken, Modifiers::None,
                   "Another app already uses Ctrl+Alt+Space. " + Shots::DefaultText() + " still works.",
                   NoteKind::Warn)),
      SettingsShot("settings-shortcut-windows", false, {},
                   Recorder(false, windows, Modifiers::None,
                            Shortcut::KnownClash(windows).value_or("") + tail, NoteKind::Warn)),
      SettingsShot("settings-shortcut-modifier", false, {},
                   Recorder(false, modifier, Modifiers::None, Shortcut::Problem(modifier).value_or("") + tail,
                            NoteKind::Warn)),
      SettingsShot("settings-startup-off", false, startup(StartupState::Off)),
      SettingsShot("settings-startup-windows", false, startup(StartupState::TurnedOffInWindows)),
      SettingsShot("settings-startup-failed", false, startup(StartupState::Failed)),
      SettingsShot("settings-tray-off", false, [](AppModel& model) { model.SetShowInTray(false); }),
      SettingsShot("settings-notifications-not-asked", false, permission(NotificationPermission::NotAsked)),
      SettingsShot("settings-notifications-denied", false, permission(NotificationPermission::Denied)),
      SettingsShot("settings-notifications-starting", false, delivery(Delivery::Starting)),
      SettingsShot("settings-notifications-reconnecting", true, delivery(Delivery::Waiting)),
      SettingsShot("settings-notifications-signed-out", false, delivery(Delivery::SignedOut)),
      SettingsShot("settings-notifications-removed", false, delivery(Delivery::Removed)),
      SettingsShot("settings-update-idle", false, update(UpdateState{})),
      SettingsShot("settings-update-checking", false, update(Update(UpdateKind::Checking))),
      SettingsShot("settings-update-downloading", false, update(downloading)),
      SettingsShot("settings-update-downloading-unknown", false,
                   update(Update(UpdateKind::Downloading, Version))),
      SettingsShot("settings-update-ready", false, update(Update(UpdateKind::Ready, Version))),
      SettingsShot("settings-update-installing", false, update(Update(UpdateKind::Installing, Version))),
      SettingsShot("settings-update-manual", false, update(Update(UpdateKind::Manual, Version))),
      SettingsShot("settings-update-store", false, update(Update(UpdateKind::Store))),
      SettingsShot("settings-update-failed", false, update(failed)),
      FramedShot("first-run", Welcome, welcome, 560, false, permission(NotificationPermission::NotAsked)),
      FramedShot("first-run-dark", Welcome, welcome, 560, true, permission(NotificationPermission::Allowed)),
      FramedShot("first-run-denied", Welcome, welcome, 560, false,
                 permission(NotificationPermission::Denied)),
      FramedShot("about", About, about, 360, false,
                 [now](AppModel& model) {
                   // Checked is the moment of staging here, unlike the five minutes ago that
                   // Everything sets for Settings.
                   UpdateState state = Update(UpdateKind::UpToDate);
                   state.Checked = now();
                   model.SetUpdate(state);
                 }),
      FramedShot("about-dark", About, about, 360, true, update(Update(UpdateKind::Ready, Version))),
      FramedShot("about-store", About, about, 360, false, update(Update(UpdateKind::Store))),
      FramedShot("about-checking", About, about, 360, false, update(Update(UpdateKind::Checking))),
  };
}

// Log::Write takes the level text as given, with the prefix joined to the front of the message.
void Write(const char* level, const QString& prefix, const QString& message) {
  Log::Write(level, (prefix + message).toStdString());
}

// The handler in place before Watch; WatchMarkup passes every message on to it when it is set.
QtMessageHandler previousHandler = nullptr;

// Markup faults reach Qt's message log as warnings naming the markup file; a missing file or image is a
// resource failure, anything else a binding failure.
void WatchMarkup(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Only warnings that start with the markup resource root are sorted; every other message reaches
  // the previous handler untouched.
  if (type == QtWarningMsg && message.startsWith(QLatin1String(Markup::ResourceRoot.data()))) {
    const bool resource = message.contains(QLatin1String("Cannot open")) ||
                          message.contains(QLatin1String("Error transferring")) ||
                          message.contains(QLatin1String("not found"));
    Write("warn", resource ? QStringLiteral("xaml resource: ") : QStringLiteral("xaml binding: "), message);
  }
  if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

// The page has no parent view; the overlay and the band read the caller's model, which has to
// outlive them.
PanelPreview::PanelPreview(AppModel& model)
    : page_(std::make_unique<MarkupView>(PanelPageAddress, nullptr)),
      overlay_(std::make_unique<PageOverlay>(model)),
      band_(std::make_unique<PanelBand>(model)) {
  // All three parts are forced light, whatever the system theme is.
  page_->Theme().SetRequested(ElementTheme::Light);
  overlay_->View().Theme().SetRequested(ElementTheme::Light);
  band_->View().Theme().SetRequested(ElementTheme::Light);
}

PanelPreview::~PanelPreview() = default;

// The page first, so the overlay placed next covers it and the band is laid across the top last.
void PanelPreview::PlaceOn(AppWindow& window) {
  page_->PlaceOver(window);
  overlay_->View().PlaceOver(window);
  band_->View().PlaceAtTop(window);
}

std::string Shots::Shot::ToString() const {
  const auto set = [](bool has) { return has ? std::string("set") : std::string("none"); };
  return "Shot { Name = " + Name + ", View = " + set(static_cast<bool>(View)) +
         ", Stage = " + set(static_cast<bool>(Stage)) + ", Title = " + Title.toStdString() +
         ", Width = " + std::to_string(Width) + ", Dark = " + (Dark ? "true" : "false") +
         ", Panel = " + (Panel ? "true" : "false") + ", PanelHeight = " + std::to_string(PanelHeight) +
         ", After = " + set(static_cast<bool>(After)) + " }";
}

// A function-local static, so the label is computed on the first call and shared after that.
const std::string& Shots::DefaultText() {
  static const std::string text = Shortcut::Label(Shortcut::Standard);
  return text;
}

const std::string& Shots::PromptText() {
  // Built from DefaultText, so the prompt always names the same standard shortcut.
  static const std::string text = "Press the keys you want, or Esc to keep " + DefaultText() + ".";
  return text;
}

const std::vector<Shots::Shot>& Shots::Build() {
  // Made on the first call only; later calls return the same list.
  static const std::vector<Shot> shots = MakeShots();
  return shots;
}

void Shots::Everything(AppModel& model) {
  model.SetStartup(StartupState::On);
  model.SetShowInTray(true);
  model.SetNotificationPermission(NotificationPermission::Allowed);
  model.SetDelivery(Delivery::On);
  UpdateState state = Update(UpdateKind::UpToDate);
  // Five minutes before the call, so each scene stages its own time.
  state.Checked = Core::DateTimeOffset::UtcNow() - std::chrono::minutes(5);
  model.SetUpdate(state);
}

std::unique_ptr<PanelPreview> Shots::MakePanelPreview(AppModel& model) {
  return std::make_unique<PanelPreview>(model);
}

// call_once installs the handler just once across repeated runs, so previousHandler is never
// overwritten with WatchMarkup itself.
void Shots::Watch() {
  static std::once_flag once;
  std::call_once(once, [] { previousHandler = qInstallMessageHandler(WatchMarkup); });
}

// The count covers only the scenes; a failing store run is logged and still completes with that
// count.
QCoro::Task<int> Shots::Run(std::filesystem::path folder) {
  const int drawn = co_await Run(folder, Build());
  std::exception_ptr failure;
  try {
    co_await StoreShots::Run(folder / "store");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Log::Warn("store shots failed: " + Faults::FullText(failure));
  co_return drawn;
}

// create_directories throws before any scene is tried; that is the one failure that escapes.
QCoro::Task<int> Shots::Run(std::filesystem::path folder, std::vector<Shot> shots) {
  Watch();
  std::filesystem::create_directories(folder);
  int drawn = 0;
  for (const Shot& shot : shots) {
    std::exception_ptr failure;
    try {
      // drawn grows only when Take finishes; a throw skips the increment.
      co_await Take(shot, folder);
      ++drawn;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) Log::Warn(FailureLine(shot.Name, failure));
  }
  // For example "shots: 40 of 42 drawn in …", with the failures logged above it.
  Log::Info("shots: " + std::to_string(drawn) + " of " + std::to_string(shots.size()) + " drawn in " +
            folder.string());
  co_return drawn;
}

QCoro::Task<void> Shots::Take(const Shot& shot, std::filesystem::path folder) {
  // A staged model of its own per scene, so no two scenes share state.
  std::unique_ptr<AppModel> model = AppModel::Staged();
  // Set before Stage, so every scene shows the same shortcut unless its stage changes it.
  model->SetShortcut(Shortcut{73, Modifiers::Win | Modifiers::Ctrl});
  if (shot.Stage) shot.Stage(*model);
  ShotContent view = shot.View(*model);
  // Checked before the window is made, so there is nothing to close when it throws.
  if (!view.Model) throw Core::InvalidOperationError("The scene " + shot.Name + " built no view.");
  // Ends before the view model: the window's markup reads it to the last.
  auto window = std::make_unique<AppWindow>();
  // Holds the error so the window is closed and destroyed before it is raised again.
  std::exception_ptr failure;
  try {
    WindowFrame* frame = nullptr;
    PanelPreview* panel = nullptr;
    if (shot.Panel) {
      // A panel scene's View has to build a PanelPreview, otherwise the cast gives null and the
      // scene fails.
      panel = qobject_cast<PanelPreview*>(view.Model.get());
      if (!panel) throw Core::InvalidOperationError("The panel scene " + shot.Name + " built no panel.");
      window->SetTitle(QStringLiteral("Mossquill"));
      panel->PlaceOn(*window);
      // ResizeClient takes physical pixels: 1040 by 720 at scale 1.5 becomes 1560 by 1080.
      const double scale = window->RasterizationScale();
      window->ResizeClient(QSize(RoundEven(shot.Width * scale), RoundEven(shot.PanelHeight * scale)));
    } else {
      // Apply returns the frame whose markup is drawn later; Dark only picks the frame's theme.
      frame = &WindowStyle::Apply(*window, shot.Title, WindowView{view.Markup, view.Model.get()}, shot.Width,
                                  false);
      frame->Markup().Theme().SetRequested(shot.Dark ? ElementTheme::Dark : ElementTheme::Light);
    }
    window->Show(true);
    window->Activate();
    // Lets the shown window lay out and draw before anything is captured.
    co_await Delay(SettleWait);
    if (shot.After) {
      // After runs on the shown view, followed by a shorter wait so its changes are drawn too.
      shot.After(*view.Model);
      co_await Delay(AfterWait);
    }
    const auto path = folder / (shot.Name + ".png");
    if (frame) {
      // Drawn afresh: the view's last frame may predate the window's fitting to its content.
      const double scale = window->RasterizationScale();
      // The ratio set next lets Save work out the resolution and keeps the physical size.
      QImage image = co_await frame->Markup().Render(scale);
      image.setDevicePixelRatio(scale);
      Save(std::move(image), path);
    } else {
      // The panel is grabbed from the whole window, page, overlay and band together.
      Save(*window, path);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Closed and destroyed whether the scene worked or not, and before view goes out of scope.
  window->Close();
  window.reset();
  if (failure) std::rethrow_exception(failure);
}

void Shots::Save(MarkupView& element, const std::filesystem::path& path) {
  Save(element.Grab(), path);
}

void Shots::Save(const AppWindow& element, const std::filesystem::path& path) {
  Save(element.Grab(), path);
}

// Takes the image by value because it is converted in place below.
void Shots::Save(QImage image, const std::filesystem::path& path) {
  if (image.isNull()) throw Core::InvalidOperationError("Nothing was drawn for " + path.string() + ".");
  // A ratio that is not positive counts as 1.
  const double scale = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1;
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // At scale 1: 96 × 39.37… = 3779.53, rounded to 3780; at 1.5: 5669.29, rounded to 5669.
  const int dotsPerMeter = static_cast<int>(std::lround(96 * scale * InchesPerMeter));
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  // The PNG is encoded into memory first, so a failed encode leaves no file on disk.
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG"))
    throw Core::InvalidOperationError("The picture for " + path.string() + " could not be encoded.");
  // Written whole through AtomicFile, without a lock or a sync.
  AtomicFile::Write(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                    {.Subject = "screenshot", .Lock = false, .Sync = false});
}

}  // namespace Mossquill
