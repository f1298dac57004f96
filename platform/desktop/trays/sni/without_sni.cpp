// A build without StatusNotifierItem support (QUORVANE_SNI=OFF): the next
// kind of tray serves, and the start-up line says why.
#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/desktop/trays/desktop_trays.h"
#include "platform/runtime/runtime.h"

std::unique_ptr<DesktopTray> MakeSniTray() {
  PlatformNotice(DesktopOnWayland()
                     ? "tray icon: none (built without StatusNotifierItem support, which Wayland desktops need)"
                     : "tray icon: XEmbed system tray (built without StatusNotifierItem support)");
  return nullptr;
}
