/*
 * Checks the Native layer, which gives Windows-style calls on a Unix-like system. It covers
 * version strings read from a kernel release, elevation judged from the effective uid and the sudo
 * or pkexec user ids, and a last-error code kept per thread. It also covers events waited on
 * through CoWaitForMultipleObjects, and DPI and foreground calls on the handles WindowTable gives
 * widgets. Several checks read the last error right after a failing call, because the next call
 * overwrites it. Window handles name a window only while their widget lives.
 */
#include <gtest/gtest.h>

#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <thread>

#include "Platform/Support.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/Windowing/WindowsNumbers.h"

namespace Mossquill {
namespace {

TEST(NativeVersion, KernelReleaseReadsAsMajorMinorBuild) {
  struct Case {
    const char* Release;
    const char* Version;
  };
  const Case cases[] = {
      {"6.1.0-18-amd64", "6.1.0"},
      {"5.15.0-105-generic", "5.15.0"},
      {"6.8.12", "6.8.12"},
      {"5.15", "5.15.0"},
      {"6", "6.0.0"},
      {"4.19.0+", "4.19.0"},
      {"6.01.002-x", "6.1.2"},
      {"6.1.0.7", "6.1.0"},
      {"linux-6.1", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Native::VersionFromRelease(c.Release), c.Version) << c.Release;
}

// The live answer must have exactly two dots and must not be all zeros, whatever kernel runs the
// test.
TEST(NativeVersion, RunningSystemHasThreeNumbers) {
  auto version = Native::WindowsVersion();
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
  EXPECT_NE(version, "0.0.0");
}

TEST(NativeIdentity, NeverPackaged) {
  // The length is seeded with 99 and no buffer is given; the call still answers 15700, and
  // IsPackaged agrees there is no package.
  std::uint32_t length = 99;
  EXPECT_EQ(Native::GetCurrentPackageFullName(&length, nullptr), 15700);
  EXPECT_FALSE(Native::IsPackaged());
}

// Elevated means uid 0 running for another user: a sudo or pkexec uid that parses as a nonzero
// whole number. Empty, "12ab" and "-5" do not parse and count as no user. A pkexec uid of 1001
// still elevates when the sudo uid is "0".
TEST(NativeIdentity, ElevatedOnlyWhenRootActsForAnotherUser) {
  struct Case {
    uid_t Effective;
    const char* SudoUid;
    const char* PkexecUid;
    bool Elevated;
  };
  const Case cases[] = {
      {0, nullptr, nullptr, false},    // a plain root session
      {0, "1000", nullptr, true},      // sudo from a user
      {0, nullptr, "1000", true},      // pkexec from a user
      {0, "0", nullptr, false},        // sudo from root itself
      {1000, "1000", nullptr, false},  // not root at all
      {0, "", nullptr, false},        {0, "12ab", nullptr, false},
      {0, "-5", nullptr, false},      {0, "0", "1001", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Native::IsElevated(c.Effective, c.SudoUid, c.PkexecUid), c.Elevated)
        << c.Effective << " " << (c.SudoUid ? c.SudoUid : "-") << " " << (c.PkexecUid ? c.PkexecUid : "-");
  }
}

// A new thread starts with last error 0, and its own SetLastError(5) does not reach the main
// thread's 1409.
TEST(NativeLastError, KeptPerThread) {
  Native::SetLastError(1409);
  std::uint32_t seenThere = 77;
  std::thread other([&] {
    seenThere = Native::GetLastError();
    Native::SetLastError(5);
  });
  other.join();
  EXPECT_EQ(seenThere, 0u);
  EXPECT_EQ(Native::GetLastError(), 1409u);
}

// Each failing call replaces the previous code: an unknown event handle leaves 6, and an unknown
// window handle leaves 1400 while GetDpiForWindow returns 0.
TEST(NativeLastError, FailedCallLeavesItsCode) {
  Native::SetLastError(0);
  EXPECT_FALSE(Native::SetEvent(EventHandle{0x7777}));
  EXPECT_EQ(Native::GetLastError(), 6u);
  EXPECT_EQ(Native::GetDpiForWindow(WindowHandle{0x7777}), 0u);
  EXPECT_EQ(Native::GetLastError(), 1400u);
}

// The worker may set the event before or after the wait starts; either way the wait returns 0, and
// index 0 is the position of the signalled handle.
TEST(NativeEvents, WorkerEndsTheWait) {
  auto done = Native::CreateEventW(true, false);
  ASSERT_NE(done, EventHandle{});
  std::thread worker([done] { Native::SetEvent(done); });
  std::uint32_t index = 9;
  EXPECT_EQ(Native::CoWaitForMultipleObjects(CoWait::Any, 15000, 1, &done, &index), 0);
  EXPECT_EQ(index, 0u);
  worker.join();
  // Manual reset: the event stays set.
  EXPECT_EQ(Native::CoWaitForMultipleObjects(CoWait::Any, 0, 1, &done, &index), 0);
  EXPECT_TRUE(Native::CloseHandle(done));
}

// A zero timeout on an event that is never set returns 0x80010115 at once instead of blocking.
TEST(NativeEvents, TimeOutIsCallPending) {
  auto never = Native::CreateEventW(true, false);
  std::uint32_t index = 0;
  EXPECT_EQ(Native::CoWaitForMultipleObjects(CoWait::Any, 0, 1, &never, &index),
            static_cast<HResult>(0x80010115));
  Native::CloseHandle(never);
}

// The second event starts set, so index 1 names it. Being auto-reset, it is cleared by that wait,
// so the next wait times out. The All wait succeeds only once both are set again.
TEST(NativeEvents, AutoResetWakesOneWaitAndIndexNamesTheEvent) {
  EventHandle events[] = {Native::CreateEventW(false, false), Native::CreateEventW(false, true)};
  std::uint32_t index = 0;
  EXPECT_EQ(Native::CoWaitForMultipleObjects(CoWait::Any, 0, 2, events, &index), 0);
  EXPECT_EQ(index, 1u);
  // The auto-reset event was consumed by the wait.
  EXPECT_EQ(Native::CoWaitForMultipleObjects(CoWait::Any, 0, 2, events, &index),
            static_cast<HResult>(0x80010115));
  Native::SetEvent(events[0]);
  Native::SetEvent(events[1]);
  EXPECT_EQ(Native::CoWaitForMultipleObjects(CoWait::All, 0, 2, events, &index), 0);
  for (auto e : events) Native::CloseHandle(e);
}

// A closed handle and a count of 0 are both refused with 0x80070057; closing the already closed
// handle fails.
TEST(NativeEvents, BadArgumentsAreRefused) {
  std::uint32_t index = 0;
  auto closed = Native::CreateEventW(true, true);
  Native::CloseHandle(closed);
  EXPECT_EQ(Native::CoWaitForMultipleObjects(CoWait::Any, 0, 1, &closed, &index),
            static_cast<HResult>(0x80070057));
  EXPECT_EQ(Native::CoWaitForMultipleObjects(CoWait::Any, 0, 0, &closed, &index),
            static_cast<HResult>(0x80070057));
  EXPECT_FALSE(Native::CloseHandle(closed));
}

TEST(NativeEvents, WaitOnTheUiThreadKeepsPostedWorkRunning) {
  auto done = Native::CreateEventW(true, false);
  // Posted work that ends the wait can only run if the wait lets the event loop run.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [done] { Native::SetEvent(done); }, Qt::QueuedConnection);
  std::uint32_t index = 0;
  // On the test's main thread the wait must run queued events, or the posted lambda never sets the
  // event and the wait runs out its 15 seconds.
  EXPECT_EQ(Native::CoWaitForMultipleObjects(CoWait::Any, 15000, 1, &done, &index), 0);
  Native::CloseHandle(done);
}

// HandleOf returns the same handle on a second call. At a device pixel ratio of 1.25 the expected
// DPI is lround(96 × 1.25) = 120.
TEST(NativeWindows, DpiFollowsTheWidgetsScreen) {
  QWidget widget;
  auto handle = WindowTable::HandleOf(&widget);
  ASSERT_NE(handle, WindowHandle{});
  EXPECT_EQ(WindowTable::HandleOf(&widget), handle);
  auto expected = static_cast<std::uint32_t>(std::lround(96 * widget.screen()->devicePixelRatio()));
  EXPECT_EQ(Native::GetDpiForWindow(handle), expected);
}

// SetForegroundWindow returns at once and activation comes later through the event loop, hence
// PumpUntil. Handing the foreground to the shell window takes activation away from the widget.
TEST(NativeWindows, ForegroundShowsAndTheShellTakesItAway) {
  QWidget widget;
  widget.resize(100, 100);
  widget.show();
  auto handle = WindowTable::HandleOf(&widget);
  EXPECT_TRUE(Native::SetForegroundWindow(handle));
  ASSERT_TRUE(Tests::PumpUntil([&] { return widget.isActiveWindow(); }));
  EXPECT_TRUE(Native::SetForegroundWindow(WindowTable::ShellWindow()));
  EXPECT_TRUE(Tests::PumpUntil([&] { return !widget.isActiveWindow(); }));
}

// The handle value outlives the widget, but once the widget is destroyed it no longer names a
// window and calls on it fail.
TEST(NativeWindows, HandleOfAWidgetEndsWithIt) {
  WindowHandle handle{};
  {
    QWidget widget;
    handle = WindowTable::HandleOf(&widget);
    EXPECT_TRUE(WindowTable::IsWindow(handle));
  }
  EXPECT_FALSE(WindowTable::IsWindow(handle));
  EXPECT_FALSE(Native::SetForegroundWindow(handle));
}

}  // namespace
}  // namespace Mossquill
