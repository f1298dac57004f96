// The popup-menu piece of the desktop back end. No toolkit types.
#pragma once

#include <memory>
#include <vector>

#include "platform/classes/menu_backend.h"

class DesktopMenus {
 public:
  virtual ~DesktopMenus() = default;
  // Shows Items at screen point X, Y for window Owner and returns once the
  // menu has closed: the chosen entry's Command, or 0 when it closed without
  // a choice (or a quit message arrived meanwhile, which stays queued). The
  // first choice made in a shown menu is the one returned. GUI thread.
  virtual UINT Popup(HWND Owner, const std::vector<BackendMenuItem>& Items, int X, int Y) = 0;
};

// The menu piece in use: the toolkit's, unless a tray installed its own.
// GUI thread.
DesktopMenus& DesktopMenusPiece();

// Replaces the menu piece, for a tray whose host draws the menus itself;
// null goes back to the toolkit's menus. GUI thread.
void DesktopUseMenus(std::unique_ptr<DesktopMenus> Menus);

// The toolkit's menus (desktop_gtk_menu.cpp).
std::unique_ptr<DesktopMenus> MakeGtkMenus();
