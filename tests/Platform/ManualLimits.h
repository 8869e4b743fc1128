#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/Network/HttpClient.h"

namespace Mossquill::Tests {

// Time limits held until the test ends them, so a test decides when a limit passes rather than a clock.
struct ManualLimits {
  struct Limit {
    std::chrono::milliseconds Delay;
    std::function<void()> Expire;
    bool Stopped = false;
  };
  std::vector<std::shared_ptr<Limit>> Started;

  HttpClient::TimerStart Timers() {
    return [this](std::chrono::milliseconds delay, std::function<void()> expire) {
      auto limit = std::make_shared<Limit>(Limit{delay, std::move(expire)});
      Started.push_back(limit);
      return [limit] { limit->Stopped = true; };
    };
  }
};

}  // namespace Mossquill::Tests
