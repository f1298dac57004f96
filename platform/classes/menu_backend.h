// What a back end supplies for popup menus: show a menu at a screen point and
// say which command, if any, the user chose.
#pragma once

#include <string>
#include <vector>

#include "platform/types/wintypes.h"

// One entry of a menu as the back end draws it. Caption is Windows-1252 and
// may hold "&" before a mnemonic letter ("&&" is a plain "&").
struct BackendMenuItem {
  std::string Caption;
  UINT Command = 0;       // what BackendPopupMenu returns when this is chosen
  bool Separator = false; // drawn as a line; never chosen
  bool Enabled = true;    // a disabled entry is greyed and cannot be chosen
  bool Checked = false;   // drawn with a check mark
  bool Default = false;   // drawn as the default entry (bold)
  std::vector<BackendMenuItem> Items;  // non-empty: a sub-menu
};

// Shows Items as a popup menu with its top-left corner at screen point X, Y,
// on behalf of window Owner, and returns once the menu has closed: the
// chosen entry's Command, or 0 when it closed without a choice. Runs on the
// calling thread and keeps that thread's GUI responsive while open.
UINT BackendPopupMenu(HWND Owner, const std::vector<BackendMenuItem>& Items, int X, int Y);
