// Which kind of desktop session this process works in (X11 or Wayland),
// decided once for the GUI and the keyboard alike, and the process-wide facts
// both depend on. No toolkit types: the keyboard links this, never the GUI.
#pragma once

// Asks for the X display even in a Wayland session. Before the GUI starts.
void DesktopForceX11(bool Force);
bool DesktopX11Forced();

// Whether this process works with a Wayland compositor: what the GUI found
// once it has started (DesktopNoteSession), else the rule it follows
// (WAYLAND_DISPLAY set and X11 not forced). Any thread.
bool DesktopWaylandSession();

// Set once by the GUI when it has opened its display.
void DesktopNoteSession(bool Wayland);

// Whether the caller is the process's main thread (the one GTK must run on).
bool DesktopIsMainThread();
