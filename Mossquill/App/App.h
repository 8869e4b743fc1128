#pragma once

#include <memory>

#include "App/LaunchOptions.h"
#include "Platform/Runtime/Application.h"

namespace Mossquill {

// The program's application object: it holds the launch options and, once launched, the composition root
// for the rest of the process.
class App : public Application {
 public:
  App(int& argc, char** argv, LaunchOptions options);
  ~App() override;

  const LaunchOptions& Options() const { return options_; }

  // Runs once the event loop runs: builds and starts the composition root through the entry's launch
  // step. A failure to build it is recorded as "launch failed", the report queue is saved and the
  // application exits with 1, so the instance key is released.
  void OnLaunched();

 private:
  LaunchOptions options_;
  std::shared_ptr<void> host_;
};

}  // namespace Mossquill
