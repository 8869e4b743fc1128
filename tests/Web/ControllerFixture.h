#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Platform/Activation/Launcher.h"
#include "Platform/Network/NetworkAvailability.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/WebView/WebViewCore.h"
#include "Platform/WebView/WebViewRuntime.h"
#include "Platform/WebView/WebViewWidget.h"
#include "Support.h"
#include "Web/WebController.h"

namespace Mossquill::Tests {

// Every controller in the suite's process starts the engine with these switches: Chromium takes its switches
// once per process. The rule makes one host never resolve, and shows that the switches reach Chromium.
inline constexpr const char* ExtraArguments =
    "--host-resolver-rules=\"MAP unknown.mossquill.test ~NOTFOUND\"";

struct LoadedEvent {
  bool Success = false;
  std::string Source;
  WebErrorStatus Status = WebErrorStatus::Unknown;
};

// A web controller over a shown control, with the service as its base address, the outside launcher
// recording instead of launching, and the shared model back at its initial page state.
class ControllerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Config::UseBase(Service().BaseUrl());
    Service().Clear();
    AppModel& model = AppModel::Shared();
    model.SetPage(PageState::Loading);
    model.SetFailureMessage(std::nullopt);
    model.SetLoadError(std::nullopt);
    model.SetReloading(false);
    WebViewRuntime::SetMissingForTests(false);
    NetworkAvailability::Simulate(std::nullopt);
    Launcher::UseHandlerForTests([this](const std::string& uri) {
      std::lock_guard guard(launchLock_);
      launched_.push_back(uri);
      if (launchError_) throw Core::Error("no handler for the address");
      return launchAnswer_;
    });
    // Each test starts without the cookies an earlier one left in the shared web view folder.
    std::error_code ignored;
    for (const char* name : {"Cookies", "Cookies-journal"})
      std::filesystem::remove(Config::Folder() / "WebView2" / "Profile" / name, ignored);
    control_ = std::make_unique<WebViewControl>();
    control_->Widget()->resize(900, 700);
    control_->Widget()->show();
    web_ = std::make_unique<WebController>(*control_, AppModel::Shared(), *DispatcherQueue::Ui());
    web_->SetExtraArguments(std::string(ExtraArguments));
    loading_ = web_->Loaded.Add([this](bool success, const std::string& source, WebErrorStatus status) {
      loaded_.push_back({success, source, status});
    });
    reports_.Mark();
  }

  void TearDown() override {
    web_.reset();
    control_.reset();
    Launcher::UseHandlerForTests(nullptr);
    NetworkAvailability::Simulate(std::nullopt);
    WebViewRuntime::SetMissingForTests(false);
    Config::UseBase(Service().BaseUrl());
  }

  AppModel& Model() { return AppModel::Shared(); }
  WebController& Web() { return *web_; }
  WebViewCore& Core() { return *web_->Core(); }
  std::string Address(const std::string& path) { return Service().BaseUrl() + path; }

  // Starts the controller and waits for the start page's load.
  void StartAndLoad() {
    const auto before = loaded_.size();
    ASSERT_TRUE(Await(web_->StartAsync()));
    ASSERT_TRUE(WaitUntil([&] { return loaded_.size() > before; }));
    ASSERT_TRUE(loaded_.back().Success) << loaded_.back().Source;
  }

  // Runs the action and waits for the next completed navigation.
  LoadedEvent LoadAfter(const std::function<void()>& action) {
    const auto before = loaded_.size();
    action();
    if (!WaitUntil([&] { return loaded_.size() > before; }))
      return {false, "<no load>", WebErrorStatus::Unknown};
    return loaded_[before];
  }

  std::string Eval(const std::string& script) { return Await(Core().ExecuteScriptAsync(script)); }
  std::string EvalUntil(const std::string& script, const std::string& expected) {
    std::string value;
    WaitUntil([&] { return (value = Eval(script)) == expected; });
    return value;
  }

  std::vector<std::string> Launched() {
    std::lock_guard guard(launchLock_);
    return launched_;
  }
  bool WaitLaunched(std::size_t count) {
    return WaitUntil([&] { return Launched().size() >= count; });
  }
  void AnswerLaunches(bool answer, bool raise = false) {
    std::lock_guard guard(launchLock_);
    launchAnswer_ = answer;
    launchError_ = raise;
  }

  // Input as the user gives it, to the engine's view.
  QWidget* InputTarget() {
    QWidget* view = Core().View();
    return view->focusProxy() ? view->focusProxy() : view;
  }
  void PressKey(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(InputTarget(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(InputTarget(), &release);
  }
  void Press(QPoint at) {
    QWidget* target = InputTarget();
    const QPointF local(at), global(target->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // A press alone: a release would make a click of it, and a link under it would move the page by itself.
    QCoreApplication::sendEvent(target, &press);
  }

  WebReportLog reports_;
  std::vector<LoadedEvent> loaded_;

 private:
  std::unique_ptr<WebViewControl> control_;
  std::unique_ptr<WebController> web_;
  Subscription loading_;
  std::mutex launchLock_;
  std::vector<std::string> launched_;
  bool launchAnswer_ = true;
  bool launchError_ = false;
};

}  // namespace Mossquill::Tests
