// What a back end must have in place before the program's units start: for
// a desktop back end, the connection to the display, the GUI thread and the
// way keys are typed.
#pragma once

#include <string>

struct PlatformStartOptions {
  // The X display even in a Wayland session (--x11).
  bool ForceX11 = false;
};

// Called once by main on the main thread, before anything else of the
// platform. True when the back end is ready; false, with a reason fit for
// the user (UTF-8) in Error, when the program cannot run here.
bool PlatformStartUp(std::string& Error, const PlatformStartOptions& Options = {});

// Whether the display is up, so that a failed start-up can be shown in a
// box as well as on stderr.
bool PlatformDisplayUp();
