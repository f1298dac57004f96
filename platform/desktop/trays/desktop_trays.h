// The kinds of tray the desktop back end knows, in order of preference: the
// pieces use the first that serves in this session and move the icons when
// a more preferred one starts serving. A new kind is one folder below
// trays/ and one line here.
#pragma once

#include <iterator>
#include <memory>

#include "platform/desktop/trays/desktop_tray.h"

std::unique_ptr<DesktopTray> MakeSniTray();     // sni/: a StatusNotifierItem on the session bus
std::unique_ptr<DesktopTray> MakeXEmbedTray();  // xembed/: an XEmbed system tray on X11

inline constexpr DesktopTrayFactory DesktopTrayKinds[] = {
    MakeSniTray,
    MakeXEmbedTray,
};
