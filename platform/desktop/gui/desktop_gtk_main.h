// The GUI-thread piece of the desktop back end: the thread that owns GTK and
// the display it opens, its main loop (the wait of GetMessageA), running work
// on that thread for other threads, and the modal loop that menus and boxes
// use. No toolkit types.
#pragma once

#include <functional>
#include <string>

#include "platform/types/wintypes.h"

// Opens the display and initialises GTK on the calling thread, which becomes
// the GUI thread: the Wayland display when WAYLAND_DISPLAY is set (unless
// DesktopForceX11 of desktop_session.h asked for X11), else the X display.
// Later calls answer what the first one found. False, with the reason in
// Error, when no display can be opened.
bool DesktopGuiStart(std::string* Error = nullptr);

// Whether the GUI runs on a Wayland display: nothing may then call Xlib.
bool DesktopOnWayland();

// Whether GTK has been started and the caller is its thread.
bool DesktopOnGuiThread();

// Runs Work on the GUI thread and returns once it has run there; called on
// the GUI thread itself it runs at once. False, without running it, when GTK
// has not been started. Work runs the next time the GUI thread waits for
// messages or runs a modal loop.
bool DesktopRunOnGuiThread(const std::function<void()>& Work);

// Runs a modal loop on the GUI thread: dispatches the thread's messages and
// GTK events until Done() holds. A WM_QUIT taken meanwhile is posted again
// and ends the loop; the result is then false.
bool DesktopModalLoop(const std::function<bool()>& Done);

// The pointer's position on the screen. GUI thread.
POINT DesktopPointerPosition();
