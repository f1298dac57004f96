// What the pieces of the desktop back end share about the user's attention:
// the last click on a tray icon, whether the user has turned to something
// else since (a menu, a form, a box), and which form is shown on top and
// which one has the input focus, and where a tray's host last reported a
// click. Every piece reads it here; each fact has
// one writer, named below. GUI thread only. No toolkit types.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/types/wintypes.h"

struct DesktopTrayClick {
  HWND Wnd = 0;            // the icon's window and id
  UINT Id = 0;
  int Button = 0;          // 1 left, 2 middle, 3 right
  bool Press = false;      // press or release
  std::uint32_t Time = 0;  // the event's time on the host's clock, ms
  int X = 0, Y = 0;        // root position
};

// Written by DesktopTrayButton; read by the menu piece (where and when the
// click that opens a menu happened) and the tray's double-click rule.
void DesktopNoteTrayClick(const DesktopTrayClick& Click);
std::optional<DesktopTrayClick> DesktopLastTrayClick();

// Written by the menu, form and box pieces when they take the user's
// attention; read by the double-click rule: a press on a tray icon after a
// turn away starts afresh. A count, so no reader has to be told.
void DesktopUserTurnedAway();
std::uint64_t DesktopTurnAwayCount();

// Written by the form piece: the shown forms (the last one on top) and the
// one whose window has the input focus. Read by GetActiveWindow (the owner
// of error boxes) and by the box piece (what a box stays in front of).
void DesktopNoteFormShown(HWND Form);
void DesktopNoteFormHidden(HWND Form);
void DesktopNoteFormFocus(HWND Form, bool Focused);
HWND DesktopTopForm();     // 0 when no form is shown
HWND DesktopActiveForm();  // 0 when none of the program's forms has the focus

// Written by a tray whose host reports clicks with a position (through
// DesktopTrayHostClick); read by GetCursorPos, which answers it in place of
// the pointer once a host has reported one.
void DesktopNoteHostClickPosition(POINT At);
std::optional<POINT> DesktopHostClickPosition();
