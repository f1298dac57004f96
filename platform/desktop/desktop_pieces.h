// Where the desktop back end is put together: which tray, menus, forms and
// boxes this session uses. Each piece is made on first use, on the GUI
// thread, and lives as long as the process. The GUI thread itself is
// desktop_gtk_main.h; the keyboard is its own piece (desktop_keyboard.h).
#pragma once

#include "platform/desktop/gui/desktop_boxes.h"
#include "platform/desktop/gui/desktop_forms.h"
#include "platform/desktop/gui/desktop_menus.h"
#include "platform/desktop/trays/desktop_tray.h"

// GUI thread only. The tray is the first of the known kinds that can serve
// here.
DesktopTray& DesktopTrayPiece();
DesktopMenus& DesktopMenusPiece();
DesktopForms& DesktopFormsPiece();
DesktopBoxes& DesktopBoxesPiece();
