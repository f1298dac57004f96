// Start-up on the desktop: GTK starts on the main thread, which becomes the
// GUI thread, before any unit runs, so that a box the reader asks for at
// once can already be shown; then the way keys are typed.
#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/desktop/keyboard/desktop_keyboard.h"
#include "platform/desktop/session/desktop_session.h"
#include "platform/kernel/startup_backend.h"

bool PlatformStartUp(std::string& Error, const PlatformStartOptions& Options) {
  DesktopForceX11(Options.ForceX11);
  return DesktopGuiStart(&Error) && DesktopKeyboardStart(&Error);
}

bool PlatformDisplayUp() { return DesktopGuiStart(); }
