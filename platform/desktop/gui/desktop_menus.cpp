/*
 * Holds one replaceable menu piece, building the GTK one on first use and again after null was
 * installed.
 */
#include "platform/desktop/gui/desktop_menus.h"

namespace {

std::unique_ptr<DesktopMenus>& Menus() {
  static auto* M = new std::unique_ptr<DesktopMenus>;  // lives as long as the process
  return *M;
}

}  // namespace

DesktopMenus& DesktopMenusPiece() {
  if (!Menus()) Menus() = MakeGtkMenus();
  return *Menus();
}

void DesktopUseMenus(std::unique_ptr<DesktopMenus> M) { Menus() = std::move(M); }
