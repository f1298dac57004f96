// Headless popup menus: every menu shown is recorded and answered by the
// test's handler, which returns the Command of the entry to choose (0 closes
// the menu without a choice; that is the answer when no handler is set).
// The handler runs on the thread that popped the menu up, as a real menu's
// loop would, and may throw to stand for a failure while the menu is shown.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/classes/menu_backend.h"

struct HeadlessMenu {
  HWND Owner;
  std::vector<BackendMenuItem> Items;
  int X;
  int Y;
};

using HeadlessMenuHandler = std::function<UINT(const HeadlessMenu& Menu)>;

void SetHeadlessMenuHandler(HeadlessMenuHandler Handler);
std::vector<HeadlessMenu> HeadlessMenus();
void ClearHeadlessMenus();

// The Command of the first entry, sub-menus searched depth first, whose
// caption is Caption; 0 when there is none.
UINT HeadlessMenuCommand(const HeadlessMenu& Menu, const std::string& Caption);

// A handler that chooses the entry captioned Caption.
HeadlessMenuHandler HeadlessChooseMenuItem(const std::string& Caption);
