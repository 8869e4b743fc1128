#pragma once

namespace Mossquill {
class ServiceProcess;
}

namespace Mossquill::Bench {

struct VsFloorOptions {
  int Runs = 7;          // interleaved pairs per place (off screen, on a display)
  int DayRuns = 3;       // of them, how many also measure the idle CPU and the long day
  int IdleSeconds = 60;  // the hidden idle window
  int Presses = 1000;    // shortcut presses of the long day
  int Reloads = 300;     // reloads of the long day
  bool Browser = false;  // Chromium in app mode beside them, when installed
  bool Offscreen = true;
  bool Display = true;
};

// Runs the program and the bare floor in turn (A B A B ...) off screen and on an Xvfb of its own, and prints
// each figure as the program's median, the floor's and their ratio. Returns the process's exit code.
int RunVsFloor(ServiceProcess& service, const VsFloorOptions& options);

}  // namespace Mossquill::Bench
