#pragma once

#include <memory>

namespace Mossquill {

// The process's Qt application object, made with this one and ended with it; its event loop and names are
// reached through Qt's static calls. No error escapes an event handler: it is recorded as an unexpected
// error of the UI, the report queue is saved, and the program goes on. It chooses the renderer of the Quick
// scenes (SceneGraphChoice) before any is made and has the font database filled on a thread of its own
// meanwhile. UI thread; one per process.
class Application {
 public:
  Application(int& argc, char** argv);
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Waits until the font database is filled. The environment may be changed only after it: the font scan
  // reads variables, and a change beside a read can free what the read is looking at. Any thread but the
  // scan's; nothing to wait for without an application object.
  static void AwaitFonts();

 private:
  class Object;
  std::unique_ptr<Object> object_;
};

}  // namespace Mossquill
