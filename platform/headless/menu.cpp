/*
 * Stands in for a popup menu on screen: BackendPopupMenu logs the menu and returns the command
 * picked by the test's handler. The log and handler share one mutex, and readers get copies.
 */
#include "platform/headless/menu.h"

#include <mutex>

namespace {

struct State {
  std::mutex Lock;
  std::vector<HeadlessMenu> Menus;
  HeadlessMenuHandler Handler;
};

State& Menus() {
  static auto* S = new State;  // never destroyed: other threads may still call at exit
  return *S;
}

// Checks an entry before its sub-menu, and that before the next entry. With File (1) holding Open
// (2), then Help (3), "Help" fails inside File with 0 and goes on to give 3.
UINT Find(const std::vector<BackendMenuItem>& Items, const std::string& Caption) {
  for (const BackendMenuItem& Item : Items) {
    if (Item.Caption == Caption) return Item.Command;
    if (UINT Command = Find(Item.Items, Caption)) return Command;
  }
  return 0;
}

}  // namespace

void SetHeadlessMenuHandler(HeadlessMenuHandler Handler) {
  std::lock_guard G(Menus().Lock);
  Menus().Handler = std::move(Handler);
}

std::vector<HeadlessMenu> HeadlessMenus() {
  std::lock_guard G(Menus().Lock);
  return Menus().Menus;
}

void ClearHeadlessMenus() {
  std::lock_guard G(Menus().Lock);
  Menus().Menus.clear();
}

UINT HeadlessMenuCommand(const HeadlessMenu& Menu, const std::string& Caption) {
  return Find(Menu.Items, Caption);
}

HeadlessMenuHandler HeadlessChooseMenuItem(const std::string& Caption) {
  // Caption is captured by value, since the handler outlives this call.
  return [Caption](const HeadlessMenu& Menu) { return HeadlessMenuCommand(Menu, Caption); };
}

UINT BackendPopupMenu(HWND Owner, const std::vector<BackendMenuItem>& Items, int X, int Y) {
  HeadlessMenu Menu{Owner, Items, X, Y};
  HeadlessMenuHandler Answer;
  {
    std::lock_guard G(Menus().Lock);
    Menus().Menus.push_back(Menu);
    Answer = Menus().Handler;
  }
  // Answered outside the lock so a handler may run a nested loop.
  return Answer ? Answer(Menu) : 0;
}
