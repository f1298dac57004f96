// A build without Wayland support (QUORVANE_WAYLAND=OFF): neither Wayland
// injector opens, and the user is told why.
#include <memory>
#include <string>

#include "platform/desktop/keyboard/desktop_key_injector.h"

std::unique_ptr<KeyInjector> OpenWaylandKeyInjector() { return nullptr; }

std::unique_ptr<KeyInjector> OpenUinputKeyInjector(std::string* Why) {
  if (Why) *Why = "this Quorvane was built without Wayland support (QUORVANE_WAYLAND=OFF)";
  return nullptr;
}
