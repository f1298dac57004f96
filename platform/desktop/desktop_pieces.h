// Where the desktop back end is put together: which tray this session uses
// (and moving the icons when a better kind starts serving), and the form and
// box pieces. Each piece is made on first use, on the GUI thread, and lives
// as long as the process. The GUI thread itself is gui/desktop_gtk_main.h,
// the menu piece gui/desktop_menus.h; the keyboard is its own piece
// (keyboard/desktop_keyboard.h).
#pragma once

#include "platform/desktop/gui/desktop_boxes.h"
#include "platform/desktop/gui/desktop_forms.h"
#include "platform/desktop/trays/desktop_tray.h"

// GUI thread only. The tray is the most preferred of the known kinds that
// serves here; its Name tells which one holds the icons now.
DesktopTray& DesktopTrayPiece();
DesktopForms& DesktopFormsPiece();
DesktopBoxes& DesktopBoxesPiece();
