/*
 * Keeps the start-at-sign-in setting in one of two ways. An unpackaged copy writes a Run value
 * holding Command() in the user's registry and reads the approval mark beside it; a packaged copy
 * goes through the startup task asynchronously. Every change ends by reading the state back into
 * the model, or by storing Failed when the change raised. AtLaunch turns the setting on once, at
 * the first launch marked by a setting, and for an unpackaged copy rewrites a Run value that no
 * longer matches Command().
 */
#include "Update/StartAtSignIn.h"

#include <filesystem>

#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Base/Reporter.h"
#include "Base/Settings.h"
#include "Platform/Activation/Launcher.h"
#include "Platform/Activation/StartupTask.h"
#include "Platform/Runtime/Tasks.h"
#include "Platform/Windowing/Registry.h"

namespace Mossquill {

namespace {

// The failures of the user's registry that the unpackaged path contains; any other error is a fault.
template <typename F>
bool RegistryGuard(F&& work, std::exception_ptr& error) {
  try {
    work();
    return true;
  } catch (const RegistryError&) {
    error = std::current_exception();
  } catch (const std::filesystem::filesystem_error&) {
    error = std::current_exception();
  }
  return false;
}

StartupState FromTask(StartupTaskState state) {
  switch (state) {
    case StartupTaskState::Disabled:
      return StartupState::Off;
    case StartupTaskState::DisabledByUser:
    case StartupTaskState::DisabledByPolicy:
      return StartupState::TurnedOffInWindows;
    case StartupTaskState::Enabled:
    case StartupTaskState::EnabledByPolicy:
      return StartupState::On;
  }
  // Reached only for a value outside the enum, which reads as Off.
  return StartupState::Off;
}

std::optional<std::string> RunText() {
  auto key = Registry::OpenKey(StartAtSignIn::RunKey);
  if (!key) return std::nullopt;
  auto value = key->GetValue(StartAtSignIn::ValueName);
  // A value of any other kind counts as absent, like a missing key.
  if (!value || value->Kind != RegistryValueKind::String) return std::nullopt;
  return value->Text;
}

}  // namespace

std::string StartAtSignIn::Command() {
  // Quoting keeps a launch path containing spaces as one argument, ahead of the background flag.
  return "\"" + Config::LaunchPath() + "\" --background";
}

StartupState StartAtSignIn::Read() {
  StartupState state = StartupState::Off;
  std::exception_ptr error;
  const bool read = RegistryGuard(
      [&] {
        // With no Run value the state is Off and the approval key is never opened.
        if (!RunText()) {
          state = StartupState::Off;
          return;
        }
        state = StartupState::On;
        auto approved = Registry::OpenKey(ApprovedKey);
        if (!approved) return;
        const auto mark = approved->GetValue(ValueName);
        // Only the low bit of the mark's first byte is read: set means TurnedOffInWindows, while a
        // clear bit or a missing, empty or non-binary mark leaves On.
        if (mark && mark->Kind == RegistryValueKind::Binary && !mark->Bytes.empty() && (mark->Bytes[0] & 1))
          state = StartupState::TurnedOffInWindows;
      },
      error);
  if (read) return state;
  // A read failure is reported as a warning and shown as Failed, not Off.
  Reporter::Shared().Warn("start at sign-in unreadable", error);
  return StartupState::Failed;
}

QCoro::Task<StartupState> StartAtSignIn::ReadPackaged() {
  std::exception_ptr error;
  try {
    auto getting = StartupTask::GetAsync(TaskId);
    const auto task = co_await std::move(getting);
    co_return FromTask(task->State());
  } catch (...) {
    error = std::current_exception();
  }
  Reporter::Shared().Warn("start at sign-in unreadable", error, {{"packaged", true}});
  co_return StartupState::Failed;
}

void StartAtSignIn::Set(AppModel& model, bool on, std::optional<std::string_view> source) {
  if (Config::Packaged()) {
    // The source is copied into a string because the coroutine can outlive the caller's
    // string_view.
    Tasks::Forget(SetPackaged(model, on, source ? std::optional<std::string>(*source) : std::nullopt));
    return;
  }
  std::exception_ptr error;
  const bool changed = RegistryGuard(
      [&] {
        {
          Registry::Batch batch;
          auto key = Registry::CreateKey(RunKey);
          if (on)
            key.SetValue(ValueName, RegistryValue::FromString(Command()));
          else
            key.DeleteValue(ValueName);
          // The batch commits in its own scope, before Read below reads the result back.
          batch.Commit();
        }
        const StartupState state = Read();
        // The model gets the state read back, which can be TurnedOffInWindows even right after
        // turning on.
        model.SetStartup(state);
        // Only calls with a source are recorded as steps; AtLaunch's rewrite passes none.
        if (source)
          Reporter::Shared().Step(on ? "start at sign-in on" : "start at sign-in off",
                                  {{"source", *source}, {"state", ToString(state)}});
      },
      error);
  if (changed) return;
  // Read catches its own failures, so reaching here means the write itself raised.
  model.SetStartup(StartupState::Failed);
  Reporter::Shared().Error("start at sign-in not changed", error, {{"on", on}});
}

QCoro::Task<void> StartAtSignIn::SetPackaged(AppModel& model, bool on, std::optional<std::string> source) {
  std::exception_ptr error;
  try {
    auto getting = StartupTask::GetAsync(TaskId);
    const auto task = co_await std::move(getting);
    if (on) {
      auto enabling = task->RequestEnableAsync();
      // Enabling is only a request that may leave the task disabled; the state read back
      // afterwards tells which.
      co_await std::move(enabling);
    } else {
      task->Disable();
    }
    auto reading = ReadPackaged();
    const StartupState state = co_await std::move(reading);
    model.SetStartup(state);
    if (source)
      Reporter::Shared().Step(on ? "start at sign-in on" : "start at sign-in off",
                              {{"source", *source}, {"state", ToString(state)}, {"packaged", true}});
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  model.SetStartup(StartupState::Failed);
  Reporter::Shared().Error("start at sign-in not changed", error, {{"on", on}, {"packaged", true}});
}

void StartAtSignIn::AtLaunch(AppModel& model) {
  if (Config::Packaged()) {
    Tasks::Forget(AtLaunchPackaged(model));
    return;
  }
  if (!Settings::GetBool(DecidedKey, false)) {
    // The flag is set before turning on, so a failed first attempt is not repeated on later
    // launches.
    Settings::SetBool(DecidedKey, true);
    Set(model, true, "first launch");
  } else if (Read() == StartupState::On) {
    std::optional<std::string> current;
    std::exception_ptr error;
    if (!RegistryGuard([&] { current = RunText(); }, error))
      Reporter::Shared().Warn("start at sign-in unreadable", error);
    else if (current != Command())
      Set(model, true);
  }
  // Reads once more at the end, so the model shows the final state even after Set stored one.
  model.SetStartup(Read());
}

QCoro::Task<void> StartAtSignIn::AtLaunchPackaged(AppModel& model) {
  if (!Settings::GetBool(DecidedKey, false)) {
    Settings::SetBool(DecidedKey, true);
    auto setting = SetPackaged(model, true, std::string("first launch"));
    // Awaited before the read below, so that read sees the first-launch change.
    co_await std::move(setting);
  }
  auto reading = ReadPackaged();
  const StartupState state = co_await std::move(reading);
  model.SetStartup(state);
}

void StartAtSignIn::OpenWindowsSettings() {
  // Not awaited: this returns before the settings page opens.
  Tasks::Forget(Launcher::LaunchUriAsync(SettingsAddress));
}

void StartAtSignIn::TurnOffInWindowsForCheck(bool off) {
  // Writes or clears the approval mark directly, so the TurnedOffInWindows path can be checked.
  // Unlike Set, it lets registry errors reach the caller.
  Registry::Batch batch;
  auto key = Registry::CreateKey(ApprovedKey);
  if (off)
    key.SetValue(ValueName, RegistryValue::FromBinary({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  else
    key.DeleteValue(ValueName);
  batch.Commit();
}

}  // namespace Mossquill
