/*
 * Sends every unhandled failure through one recorder and one saver. Each is held behind an atomic
 * shared pointer, so a crashing thread reads a whole function without taking a lock. An empty slot
 * falls back to a log line through LogSink and to no saving. The named entry points fill in a
 * Fault and call Record; UI errors and crashes also save the report queue.
 */
#include "Platform/Runtime/Faults.h"

#include <atomic>
#include <memory>

#include "Errors.h"
#include "Platform/Runtime/LogSink.h"

namespace Mossquill {

namespace {

// Atomic shared pointers, so a crash on any thread reads a whole recorder without taking a lock.
std::atomic<std::shared_ptr<const Faults::Recorder>> recorder;
std::atomic<std::shared_ptr<const Faults::Saver>> saver;

// Joins only the properties that are set, with single spaces: a UI error gives "where=ui", and a
// signal crash gives "terminating=true signal=SIGSEGV".
std::string PropertyText(const Fault& fault) {
  std::string text;
  if (fault.Where) text += "where=" + *fault.Where;
  if (fault.Terminating) {
    if (!text.empty()) text += ' ';
    text += std::string("terminating=") + (*fault.Terminating ? "true" : "false");
  }
  if (!fault.Signal.empty()) {
    if (!text.empty()) text += ' ';
    text += "signal=" + fault.Signal;
  }
  return text;
}

void LogFault(const Fault& fault) {
  std::string line = fault.Name + " " + PropertyText(fault);
  if (fault.Error) line += " " + Faults::FullText(fault.Error);
  LogSink::Error(line);
}

}  // namespace

std::string Fault::ToString() const {
  // Absent values are spelled "null", so two faults can be told apart by their text.
  std::string text = "Fault { Name = " + Name + ", Error = " + (Error ? Faults::FullText(Error) : "null");
  text += ", Where = " + (Where ? *Where : std::string("null"));
  text += ", Terminating = " + (Terminating ? std::string(*Terminating ? "true" : "false") : "null");
  text += ", Signal = " + Signal + " }";
  return text;
}

void Faults::Record(const Fault& fault) noexcept {
  try {
    // The loaded copy keeps the function alive for the whole call, even if SetRecorder replaces it
    // at the same moment.
    auto current = recorder.load();
    if (current && *current) {
      (*current)(fault);
    } else {
      LogFault(fault);
    }
  } catch (...) {
    // A recorder that fails has nowhere left to report to.
  }
}

void Faults::SaveReports() noexcept {
  try {
    auto current = saver.load();
    if (current && *current) (*current)();
  } catch (...) {
  }
}

void Faults::UnhandledUiError(std::exception_ptr error) noexcept {
  Fault fault;
  fault.Name = "unexpected error";
  fault.Error = error;
  fault.Where = "ui";
  Record(fault);
  // UI errors save the report queue at once; task errors are only recorded.
  SaveReports();
}

void Faults::UnobservedTaskError(std::exception_ptr error) noexcept {
  Fault fault;
  fault.Name = "unexpected error";
  fault.Error = error;
  fault.Where = "task";
  Record(fault);
}

void Faults::Crashed(std::exception_ptr error, std::string_view signal) noexcept {
  // Building the Fault allocates strings and may throw; catching that here still lets SaveReports
  // run.
  try {
    Fault fault;
    fault.Name = "crashed";
    fault.Error = error;
    fault.Terminating = true;
    fault.Signal = std::string(signal);
    Record(fault);
  } catch (...) {
  }
  SaveReports();
}

void Faults::SetRecorder(Recorder value) {
  // An empty function is stored as null, so Record treats it the same as one that was never set.
  recorder.store(value ? std::make_shared<const Recorder>(std::move(value)) : nullptr);
}

void Faults::SetSaver(Saver value) {
  saver.store(value ? std::make_shared<const Saver>(std::move(value)) : nullptr);
}

std::string Faults::FullText(std::exception_ptr error) {
  std::string text;
  int depth = 0;
  // The chain is cut at 16 causes so a very deep chain still ends. For example, an error with one
  // inner cause gives "A: x ---> B: y".
  while (error && depth < 16) {
    Core::ErrorFacts facts = Core::Describe(error);
    if (depth > 0) text += " ---> ";
    text += facts.Kind + ": " + facts.Message;
    error = facts.Inner;
    ++depth;
  }
  return text;
}

}  // namespace Mossquill
