/*
 * Tests how Launcher turns an address into a command, refuses addresses that are not absolute, and
 * counts a program that cannot start or that fails as a failed launch. The fixture writes a shell
 * script that records its arguments into a temporary folder. PumpUntil waits for that record
 * because launching does not wait for the program. The asynchronous launch must run off the
 * application's thread, and an opener that keeps running must not hold one of the shared thread
 * pool's workers.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <exception>

#include <qcorotask.h>

#include "Platform/Activation/Launcher.h"
#include "Support/StandInOpener.h"
#include "Support/TestFiles.h"

namespace Mossquill {
namespace {

using Tests::NoMethodAvailable;
using Tests::PumpUntil;
using Tests::StandInOpener;

class LauncherTest : public ::testing::Test {
 protected:
  // Clears the program and handler a test set, so the next test starts from Launcher's own choice.
  void TearDown() override {
    Launcher::UseProgram("");
    Launcher::UseHandlerForTests(nullptr);
  }

  // A stand-in for xdg-open that writes the number of its arguments and each argument, one a line.
  QString WriteHandler() {
    const QString script = dir_.filePath("open");
    QFile file(script);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The script writes to a .tmp file and then renames it, so ReadOut sees either nothing or the
    // whole record. "$#" comes first, so a single argument shows as "1".
    file.write(("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + Out() + ".tmp' && mv '" + Out() + ".tmp' '" +
                Out() + "'\n")
                   .toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
  }
  QString Out() const { return dir_.filePath("arguments"); }
  std::string ReadOut() {
    QFile file(Out());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
  }

  QTemporaryDir dir_;
};

// The address holds ';', '$(', quotes and '#'. Passed as argv it arrives as exactly one argument,
// unchanged, and the marker file it names is never created in the folder or the working directory.
TEST_F(LauncherTest, TheAddressIsOneArgumentAndNoShellReadsIt) {
  Launcher::UseProgram(WriteHandler().toStdString());
  // Shell syntax in an address stays text.
  const std::string address =
      "https://a.example/x?a=1;touch%20" + dir_.filePath("pwned").toStdString() + "&b=$(touch%20pwned)'c'#f";
  EXPECT_EQ(Launcher::CommandFor(address), (std::vector<std::string>{WriteHandler().toStdString(), address}));
  ASSERT_TRUE(Launcher::LaunchUri(address));
  ASSERT_TRUE(PumpUntil([&] { return !ReadOut().empty(); }));
  EXPECT_EQ(ReadOut(), "1\n" + address + "\n");
  EXPECT_FALSE(QFile::exists(dir_.filePath("pwned")));
  EXPECT_FALSE(QFile::exists(QDir::current().filePath("pwned")));
}

// Refused inputs are: empty text, text that looks like an option, a relative path, a file path,
// and a link containing a space. None of them reaches the handler, while a mailto address with a
// scheme does.
TEST_F(LauncherTest, OnlyAbsoluteAddressesAreLaunched) {
  std::vector<std::string> launched;
  Launcher::UseHandlerForTests([&](const std::string& uri) {
    launched.push_back(uri);
    return true;
  });
  for (const std::string text : {"", "--help", "-e x", "relative/path", "/etc/passwd", "https://a b/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Launcher::LaunchUri(text));
  }
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(Launcher::LaunchUri("mailto:someone@mossquill.example"));
  EXPECT_EQ(launched, std::vector<std::string>{"mailto:someone@mossquill.example"});
}

// A program that does not exist gives false rather than an exception.
TEST_F(LauncherTest, AProgramThatCannotStartIsAFailedLaunch) {
  Launcher::UseProgram(dir_.filePath("missing").toStdString());
  EXPECT_FALSE(Launcher::LaunchUri("https://a.example/"));
}

// A zero exit counts as opened. The NoMethodAvailable body and death by a signal count as not
// opened. Given() shows the address was passed in every case, including the failures.
TEST_F(LauncherTest, TheOpenersFailureIsAFailedLaunch) {
  struct Case {
    std::string Body;
    bool Opened;
  };
  const Case cases[] = {
      {"exit 0", true},
      {NoMethodAvailable, false},
      {"kill -KILL $$", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    const StandInOpener opener(c.Body);
    EXPECT_EQ(Launcher::LaunchUri("https://a.example/x"), c.Opened);
    EXPECT_EQ(opener.Given(), "https://a.example/x\n");
  }
}

// The handler records its thread; it must differ from the application's thread, and its false
// result comes back through waitFor.
TEST_F(LauncherTest, TheAsynchronousLaunchRunsOnAWorker) {
  std::atomic<QThread*> thread{nullptr};
  Launcher::UseHandlerForTests([&](const std::string&) {
    thread = QThread::currentThread();
    return false;
  });
  EXPECT_FALSE(QCoro::waitFor(Launcher::LaunchUriAsync("https://a.example/")));
  ASSERT_NE(thread.load(), nullptr);
  EXPECT_NE(thread.load(), QCoreApplication::instance()->thread());
}

// The generic xdg-open waits for the browser it started. Links opened meanwhile must not take the shared
// workers, on which the cookie and icon reads run: on a two-processor machine two links would fill them.
TEST_F(LauncherTest, AnOpenerStillAtWorkHoldsNoSharedWorker) {
  // Each opener notes its pid as started-<pid>, then loops until the release file exists. With the
  // pool cut to two workers, three openers running at once and a pool job running while none has
  // answered show that no waiting opener occupies a shared worker.
  QTemporaryDir marks;
  const QString release = marks.filePath("release");
  // Notes that it started, then waits until the test lets it go.
  const StandInOpener opener("touch '" + marks.filePath("started-").toStdString() + "'\"$$\"\n" +
                             "while [ ! -e '" + release.toStdString() + "' ]; do sleep 0.05; done");
  auto* shared = QThreadPool::globalInstance();
  const int workers = shared->maxThreadCount();
  shared->setMaxThreadCount(2);
  std::atomic<int> answered{0};
  for (const std::string link : {"https://a.example/1", "https://a.example/2"})
    Launcher::LaunchInBackground(link, [&](bool, std::exception_ptr) { ++answered; });
  auto waiting = Launcher::LaunchUriAsync("https://a.example/3");
  const auto started = [&] { return QDir(marks.path()).entryList({"started-*"}, QDir::Files).size(); };
  EXPECT_TRUE(PumpUntil([&] { return started() == 3; }));

  std::atomic<bool> ran{false};
  std::atomic<int> answeredWhenRan{-1};
  shared->start([&] {
    answeredWhenRan = answered.load();
    ran = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return ran.load(); }));
  // Zero means the pool job ran while every opener was still waiting, not after one gave up.
  EXPECT_EQ(answeredWhenRan.load(), 0) << "the shared work waited for an opener to give up";

  // Creating the release file ends every opener's loop, so the waiting launch and both callbacks
  // can finish.
  QFile(release).open(QIODevice::WriteOnly);
  EXPECT_TRUE(QCoro::waitFor(std::move(waiting)));
  EXPECT_TRUE(PumpUntil([&] { return answered.load() == 2; }));
  // The pool's size is restored, since the pool is shared with the rest of the test run.
  shared->setMaxThreadCount(workers);
}

}  // namespace
}  // namespace Mossquill
