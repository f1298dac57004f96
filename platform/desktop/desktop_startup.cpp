// Start-up on the desktop: GTK starts on the main thread, which becomes the
// GUI thread, before any unit runs, so that a box the reader asks for at
// once can already be shown; then the way keys are typed.
#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/desktop/keyboard/desktop_keyboard.h"
#include "platform/desktop/session/desktop_session.h"
#include "platform/kernel/startup_backend.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

// With no session bus, the toolkit's accessibility bridge has one started
// through X11 autolaunch: a bus launcher, a session bus, an accessibility
// bus and its registry, which outlive the driver until the X server ends.
// Nothing on such a bus can reach the driver's windows anyway (no assistive
// tool of the session knows it), so the bridge stays off then; the tray
// does not start a bus either.
void KeepSessionHelpersOff() {
  const char* Address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat St {};
  const bool UserBus =
      Runtime && *Runtime && stat((std::string(Runtime) + "/bus").c_str(), &St) == 0 && S_ISSOCK(St.st_mode);
  if (!(Address && *Address) && !UserBus) setenv("NO_AT_BRIDGE", "1", 1);
}

}  // namespace

bool PlatformStartUp(std::string& Error, const PlatformStartOptions& Options) {
  KeepSessionHelpersOff();
  DesktopForceX11(Options.ForceX11);
  return DesktopGuiStart(&Error) && DesktopKeyboardStart(Options.Injector, &Error);
}

bool PlatformDisplayUp() { return DesktopGuiStart(); }
