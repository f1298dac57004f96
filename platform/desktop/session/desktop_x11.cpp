#include "platform/desktop/session/desktop_x11.h"

#include <X11/Xlib.h>

void DesktopInitX11Threads() {
  // XInitThreads must come before any other Xlib call in the process; the
  // toolkit on the main thread and the keyboard on the reader each have
  // their own connection.
  static const bool Done = XInitThreads() != 0;
  (void)Done;
}

namespace {
const bool InitialisedBeforeMain = (DesktopInitX11Threads(), true);
}  // namespace
