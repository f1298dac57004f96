// What the GTK tray icons keep that other parts of the desktop back end use.
// GUI thread only.
#pragma once

typedef union _GdkEvent GdkEvent;

// The last button press or release on a tray icon, or null; owned here.
GdkEvent* DesktopLastTrayClick();

// The user turned to another window (a menu, a dialog, a box): the next
// press on a tray icon starts afresh and is no double click.
void DesktopForgetTrayClicks();
