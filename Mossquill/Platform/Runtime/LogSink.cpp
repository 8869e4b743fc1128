#include "Platform/Runtime/LogSink.h"

#include <atomic>
#include <cstdio>
#include <memory>

namespace Mossquill {

namespace {

// An atomic shared pointer, so a crash on any thread reads a whole writer without taking a lock.
std::atomic<std::shared_ptr<const LogSink::Writer>> writer;

}  // namespace

void LogSink::Set(Writer value) {
  writer.store(value ? std::make_shared<const Writer>(std::move(value)) : nullptr);
}

void LogSink::Write(std::string_view level, std::string_view text) noexcept {
  try {
    if (auto current = writer.load(); current) {
      (*current)(level, text);
      return;
    }
    std::fprintf(stderr, "%.*s %.*s\n", static_cast<int>(level.size()), level.data(),
                 static_cast<int>(text.size()), text.data());
  } catch (...) {
    // A writer that fails has nowhere left to write to.
  }
}

}  // namespace Mossquill
