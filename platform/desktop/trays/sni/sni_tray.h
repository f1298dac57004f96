// The StatusNotifierItem tray: each icon is an org.kde.StatusNotifierItem
// object on the session bus, registered with the panel's
// org.kde.StatusNotifierWatcher, with its menu exported through sni_menu.h.
// KDE Plasma, the GNOME AppIndicator extension, waybar and the XFCE plugin
// show such icons.
//
// Start-up choice: with no session bus, MakeSniTray returns null (the next
// kind of tray serves). With a bus but no watcher yet, the tray keeps its
// icons in the XEmbed tray until a watcher appears, then moves them to it
// for good; a watcher that is replaced (a panel restart) gets every icon
// registered again. The choice and a later move are told as notices
// (PlatformNotice).
//
// What a host asks reaches the tray component as it would on Windows:
// Activate as the message sequence of a left double click, ContextMenu as a
// right click (hosts that do not read the exported menu), and
// SecondaryActivate and Scroll do nothing. The exported menu is the one the
// tray component pops up: see sni_tray.cpp.
#pragma once

#include <memory>
#include <optional>

#include "platform/desktop/trays/desktop_tray.h"

// GUI thread. Null when there is no session bus.
std::unique_ptr<DesktopTray> MakeSniTray();

// Where a panel last reported the user's click on an icon (the position
// that came with Activate or ContextMenu), once one has. The tray component
// reads the pointer while it handles that click; on a panel the pointer may
// be elsewhere or unknown (Wayland), so this is the position it must get.
// GUI thread.
std::optional<POINT> SniTrayClickPosition();
