/*
 * Records a global shortcut through the Settings view on a real X11 display and checks that the
 * shortcut controller then answers to it. Keys are sent as synthetic key events, and each wait
 * pumps the Qt event loop through PumpUntil instead of sleeping, so window activation, the
 * recorder and the controller can all handle their events. The view lives in an inner block; the
 * presses after that block check the controller on its own, with the recorded shortcut and not the
 * starting one.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>
#include <functional>
#include <memory>

#include "Base/AppModel.h"
#include "Base/Log.h"
#include "Base/Settings.h"
#include "Platform/Input/KeyboardLayouts.h"
#include "Platform/Input/SyntheticInput.h"
#include "Platform/Views/MarkupView.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Shell/MessageWindow.h"
#include "Shell/ShortcutController.h"
#include "UI/SettingsView.h"

namespace Mossquill {
namespace {

using Core::Modifiers;
using Core::Shortcut;

// Polls done between short event-loop runs of up to 20 ms each; returns false once more than ms
// milliseconds have passed without done becoming true.
bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Keys typed on the display's keyboard through its test extension, by virtual key.
void Type(std::initializer_list<std::uint16_t> chord) {
  // Builds one press for each key in chord order, then the releases in reverse order, so the
  // modifiers stay held until the last key is released.
  std::vector<KeyInput> inputs;
  for (auto vk : chord) inputs.push_back({InputType::Keyboard, vk, 0, 0});
  for (auto it = chord.end(); it != chord.begin();)
    inputs.push_back({InputType::Keyboard, *--it, 0, KeyEventFlag::KeyUp});
  // Fails unless every event was accepted; ASSERT here only leaves Type, so the calling test keeps
  // running.
  ASSERT_EQ(SyntheticInput::Send(static_cast<std::uint32_t>(inputs.size()), inputs.data(), sizeof(KeyInput)),
            inputs.size());
}

// The Settings view in a window of the display, over the running program's shortcut controller as the
// composition root wires them.
TEST(SettingsRecorderX11, RecordsWinCtrlKTypedOnTheKeyboardAndTheGlobalShortcutThenAnswersToIt) {
  // Settings and logs go to a folder under HOME, so the test does not touch the user's own files.
  const auto folder = std::filesystem::path(qEnvironmentVariable("HOME").toStdString()) / "recorder";
  std::filesystem::create_directories(folder);
  Settings::UseFolder(folder);
  Log::UseFolder(folder / "logs");
  KeyboardLayouts::SelectDefault();

  AppModel model;
  MessageWindow window;
  ShortcutController controller(window, model);
  // The controller must be started and working before the recorder can pause it and resume it.
  controller.Start();
  ASSERT_TRUE(controller.Working());
  int pressed = 0;
  const auto pressing = controller.Pressed.Add([&] { ++pressed; });
  // These slots connect the model's actions to the controller, so the view reaches the controller
  // only through the model.
  model.Actions().PauseShortcut = [&] { controller.Pause(); };
  model.Actions().ResumeShortcut = [&] { controller.Resume(); };
  model.Actions().ChangeShortcut = [&](const Shortcut& shortcut) { return controller.Change(shortcut); };

  {
    SettingsView view(model);
    MarkupView markup(SettingsView::Markup, &view);
    auto* widget = qobject_cast<QWidget*>(markup.Widget());
    widget->resize(480, 700);
    widget->show();
    widget->activateWindow();
    // The recorder needs the window to be active so that it receives the typed keys.
    ASSERT_TRUE(PumpUntil([&] { return widget->isActiveWindow(); }));

    QMetaObject::invokeMethod(markup.Find(QStringLiteral("Recorder")), "recorderClick");
    ASSERT_TRUE(view.Recording());
    EXPECT_FALSE(controller.Working());  // paused while the recorder listens

    Type({VirtualKey::LeftWin, VirtualKey::Control, 'K'});
    // Recording ends by itself once a full chord has been typed; an empty note means the chord was
    // accepted.
    ASSERT_TRUE(PumpUntil([&] { return !view.Recording(); }));
    EXPECT_EQ(view.ShortcutNote(), QString());
    EXPECT_EQ(model.Shortcut(), (Shortcut{'K', Modifiers::Win | Modifiers::Ctrl}));
    EXPECT_EQ(view.Keycaps(), (QStringList{"Win", "Ctrl", "K"}));
    EXPECT_TRUE(controller.Working());
  }

  // The view is destroyed by now, so this press reaches only the controller's new shortcut.
  Type({VirtualKey::LeftWin, VirtualKey::Control, 'K'});
  EXPECT_TRUE(PumpUntil([&] { return pressed == 1; }));
  Type({VirtualKey::LeftWin, VirtualKey::Control, 'I'});
  QElapsedTimer settle;
  settle.start();
  // Used here as a plain 300 ms wait that keeps events flowing; the result is ignored, since the
  // 10 s limit is never reached.
  PumpUntil([&] { return settle.elapsed() > 300; });
  EXPECT_EQ(pressed, 1);  // the old shortcut is let go
}

}  // namespace
}  // namespace Mossquill
