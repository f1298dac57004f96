// A build without Wayland support (QUORVANE_WAYLAND=OFF): the portal's
// keyboard needs the seat's key map, so it does not open.
#include <memory>
#include <string>

#include "platform/desktop/keyboard/desktop_key_injector.h"

std::unique_ptr<KeyInjector> OpenPortalKeyInjector(std::string* Why) {
  if (Why) *Why = "this Quorvane was built without Wayland support (QUORVANE_WAYLAND=OFF)";
  return nullptr;
}
