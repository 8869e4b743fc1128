// The end of the program with a Google sign-in's opener still at work: the process ends without waiting for
// it, and the opener's late answer reaches nothing of a host that is gone. The suite runs itself again as
// that program, since what is under test is the end of a process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "App/AppHost.h"
#include "App/LaunchOptions.h"
#include "Notifications/NotifierRegistration.h"
#include "Platform/Activation/Launcher.h"
#include "Platform/AppNotifications/AppNotificationManager.h"
#include "Support.h"
#include "Web/GoogleSignIn.h"
#include "Web/WebController.h"

namespace Mossquill::Tests {

extern const char EndWithAnOpenerArgument[] = "--end-with-an-opener";

namespace {

using namespace std::chrono_literals;

// The stand-in openers of the program run: the first says it could not open once the run lets it go, later
// ones wait for the release file, which only a parent whose child did not end writes.
std::atomic<int> asked{0};
std::atomic<bool> letFirstGo{false};
std::atomic<bool> navigated{false};

}  // namespace

// The program run, its exit code 0 when every step held: a host goes while its sign-in's opener is at work
// and that opener then fails; a second host quits while its opener is still at work, and the process ends.
int EndWithAnOpener(const std::filesystem::path& release) {
  Launcher::UseHandlerForTests([release](const std::string&) {
    const int nth = ++asked;
    while (nth == 1 ? !letFirstGo.load() : !std::filesystem::exists(release))
      std::this_thread::sleep_for(20ms);
    return false;
  });
  NotifierRegistration registration(AppNotificationManager::Default());
  registration.Begin();

  // The first host lives in memory of the run's own, which holds something else once the host is gone, as
  // freed memory soon does: whatever still reads the host then reads rubbish.
  static_assert(alignof(AppHost) <= alignof(std::max_align_t));
  std::vector<std::max_align_t> storage(sizeof(AppHost) / sizeof(std::max_align_t) + 1);
  AppHost::Seams seams;
  seams.Exit = [] {};
  auto* host = new (storage.data()) AppHost(LaunchOptions::Parse({}, {}), registration, seams);
  // Only watches the host's own way back to the panel.
  auto toPanel = host->GoogleSignIn().Navigate;
  host->GoogleSignIn().Navigate = [toPanel](const Core::Uri& uri) {
    toPanel(uri);
    navigated = true;
  };
  host->Web().GoogleSignIn.Raise(std::nullopt);
  if (!WaitUntil([] { return asked == 1; })) return 10;
  host->~AppHost();
  std::memset(static_cast<void*>(storage.data()), 0xA5, sizeof(AppHost));
  letFirstGo = true;
  if (!WaitUntil([] { return navigated.load(); })) return 11;
  QCoreApplication::processEvents();

  // The second host quits as the user quits it, its opener still at work.
  AppHost again(LaunchOptions::Parse({}, {}), registration);
  again.Web().GoogleSignIn.Raise(std::nullopt);
  if (!WaitUntil([] { return asked == 2; })) return 12;
  QTimer::singleShot(0, [&again] { again.Quit(); });
  QCoreApplication::exec();
  return 0;
}

namespace {

TEST(ProgramEnd, AQuitWithASignInOpenerStillAtWorkEndsTheProcess) {
  QTemporaryDir folder;
  const QString release = folder.filePath("release");
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QString::fromLatin1(EndWithAnOpenerArgument), release});
  ASSERT_TRUE(child.waitForStarted());
  // The limit only bounds a process that waits for its opener; the opener is then let go.
  const bool ended = WaitUntil([&] { return child.state() == QProcess::NotRunning; }, 90s);
  if (!ended) {
    QFile(release).open(QIODevice::WriteOnly);
    if (!child.waitForFinished(30'000)) child.kill();
    child.waitForFinished(10'000);
  }
  EXPECT_TRUE(ended) << "the process waited for the opener";
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace
}  // namespace Mossquill::Tests
