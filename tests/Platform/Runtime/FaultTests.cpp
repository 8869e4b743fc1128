/*
 * Tests the fault hooks: an error escaping a Qt event handler is recorded as an unexpected UI
 * error, saved once and swallowed so events keep coming; FullText joins nested causes; and a
 * recorder or saver that throws does not let its error escape. Death tests install CrashGuard in a
 * child that records to standard error, and check the fault line and the save message before the
 * child dies by the expected signal.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <stdexcept>
#include <thread>

#include "Errors.h"
#include "Platform/Runtime/CrashGuard.h"
#include "Platform/Runtime/Faults.h"
#include "Platform/Support.h"

namespace Mossquill {
namespace {

// An object whose event handler fails.
class Failing : public QObject {
 public:
  bool event(QEvent* e) override {
    // Only the user event type throws; every other event goes to the base handler, so the object
    // stays usable for the queued call later.
    if (e->type() == QEvent::User) throw Core::FormatError("handler failed");
    return QObject::event(e);
  }
};

TEST(ErrorHooks, ErrorEscapingAnEventHandlerIsRecordedSavedAndSwallowed) {
  Tests::FaultLog faults;
  Failing target;
  QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
  ASSERT_TRUE(Tests::PumpUntil([&] { return !faults.Recorded().empty(); }));
  auto fault = faults.Recorded()[0];
  EXPECT_EQ(fault.Name, "unexpected error");
  EXPECT_EQ(fault.Where, std::optional<std::string>("ui"));
  EXPECT_EQ(fault.Terminating, std::nullopt);
  // FullText puts the exception's full type name before its message.
  EXPECT_EQ(Faults::FullText(fault.Error), "Mossquill::Core::FormatError: handler failed");
  EXPECT_EQ(faults.Saves(), 1);
  // The program goes on delivering events.
  bool delivered = false;
  QMetaObject::invokeMethod(
      &target, [&] { delivered = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(Tests::PumpUntil([&] { return delivered; }));
}

TEST(ErrorHooks, FullTextFollowsNestedCauses) {
  std::exception_ptr error;
  try {
    try {
      throw std::runtime_error("disk full");
    } catch (...) {
      std::throw_with_nested(Core::Error("settings not written"));
    }
  } catch (...) {
    error = std::current_exception();
  }
  auto text = Faults::FullText(error);
  // The outer message is followed by the arrow that joins it to its cause.
  EXPECT_NE(text.find("settings not written ---> "), std::string::npos) << text;
  EXPECT_NE(text.find("disk full"), std::string::npos) << text;
  EXPECT_EQ(Faults::FullText(nullptr), "");
}

TEST(ErrorHooks, FailingRecorderDoesNotEscape) {
  Faults::SetRecorder([](const Fault&) { throw std::runtime_error("recorder failed"); });
  Faults::SetSaver([] { throw std::runtime_error("saver failed"); });
  EXPECT_NO_THROW(Faults::UnhandledUiError(std::make_exception_ptr(std::runtime_error("x"))));
  // Clearing both hooks keeps the throwing ones from reaching later tests.
  Faults::SetRecorder(nullptr);
  Faults::SetSaver(nullptr);
}

// The crash hooks run in a child process that dies; its recorder writes the fault to the error output.
void RecordToStandardError() {
  Faults::SetRecorder([](const Fault& fault) { fprintf(stderr, "recorded %s\n", fault.ToString().c_str()); });
  Faults::SetSaver([] { fprintf(stderr, "queue saved\n"); });
  CrashGuard::Install();
}

TEST(CrashHooksDeathTest, FatalSignalIsRecordedOnceAndEndsTheProcessAsBefore) {
  // The child must still die by SIGSEGV after the hooks run, with the fault recorded once and the
  // save following it.
  EXPECT_EXIT(
      {
        RecordToStandardError();
        ::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV),
      "recorded Fault \\{ Name = crashed, Error = null, Where = null, Terminating = true, Signal = SIGSEGV "
      "\\}\nqueue saved");
}

TEST(CrashHooksDeathTest, ErrorEscapingAThreadIsRecordedWithItsText) {
  // A thread ended by an uncaught error aborts the process; the fault carries the error's text and
  // an empty signal name.
  EXPECT_EXIT(
      {
        RecordToStandardError();
        std::thread([] { throw std::runtime_error("worker blew up"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT),
      "recorded Fault \\{ Name = crashed, Error = std::runtime_error: worker blew up, Where = null, "
      "Terminating = "
      "true, Signal =  \\}\nqueue saved\n$");
}

}  // namespace
}  // namespace Mossquill
