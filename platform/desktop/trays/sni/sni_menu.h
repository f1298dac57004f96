// The menu of one status-notifier item, exported on the session bus as
// com.canonical.dbusmenu (through libdbusmenu-glib). Hosts such as waybar
// and the GNOME extension draw such a menu themselves and report the entry
// the user chose. GUI thread only. No toolkit types.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/menu_backend.h"

class SniMenu {
 public:
  // Exports an empty menu at object path Path of the session bus.
  // AboutToShow runs when a host is about to show the menu or one of its
  // sub-menus, before it reads the entries; Clicked runs with the Command of
  // the entry a host reports as clicked. Both run on the GUI thread and may
  // call Publish.
  SniMenu(const std::string& Path, std::function<void()> AboutToShow, std::function<void(UINT Command)> Clicked);
  // Withdraws the menu from the bus; neither function runs afterwards.
  ~SniMenu();
  SniMenu(const SniMenu&) = delete;
  SniMenu& operator=(const SniMenu&) = delete;

  // Makes Items the menu's entries. Nothing reaches the bus when they equal
  // the entries published last, so a host's open menu is left alone.
  void Publish(const std::vector<BackendMenuItem>& Items);
  const std::vector<BackendMenuItem>& Published() const;

 private:
  struct State;
  std::unique_ptr<State> S;
};
