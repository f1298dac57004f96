// What a back end must have in place before the program's units start: for
// a desktop back end, the connection to the display, the GUI thread and the
// way keys are typed.
#pragma once

#include <string>
#include <vector>

struct PlatformStartOptions {
  // The X display even in a Wayland session (--x11).
  bool ForceX11 = false;
  // How keys are typed: "auto" (the first of the back end's injectors for
  // this kind of session that works, in PlatformKeyInjectors' order) or the
  // name of one, which is then the only one tried.
  std::string Injector = "auto";
};

// One of the ways the back end can type keys.
struct PlatformKeyInjector {
  std::string Name;         // for the option and the setting: "uinput"
  std::string Description;  // what it is: "a uinput keyboard (/dev/uinput)"
  bool ForSession = false;  // made for this kind of session (Wayland or X11)
  // Filled only when probed: whether it opens here, and why not.
  bool Available = false;
  std::string Why;
  bool Chosen = false;  // the one Options would type with
};

// The back end's injectors in the order "auto" tries them. With Probe, each
// one made for this session is opened and closed again (as the program would
// at start, without typing), Available and Why say how that went and Chosen
// marks the one Options picks; without, nothing is opened. Needs no GUI.
std::vector<PlatformKeyInjector> PlatformKeyInjectors(const PlatformStartOptions& Options, bool Probe);

// Called once by main on the main thread, before anything else of the
// platform. True when the back end is ready; false, with a reason fit for
// the user (UTF-8) in Error, when the program cannot run here.
bool PlatformStartUp(std::string& Error, const PlatformStartOptions& Options = {});

// Whether the display is up, so that a failed start-up can be shown in a
// box as well as on stderr.
bool PlatformDisplayUp();
