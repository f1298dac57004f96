// quorvane-seat-keyboard: stands in for the physical keyboard of a headless
// compositor's seat. It adds a virtual keyboard that never types, so the seat
// has a keyboard (and clients a wl_keyboard) from the start, and the
// compositor's input configuration gives it the user's layout. Each keymap
// the seat sends is reported on standard output as "keymap <layout name>".
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "virtual-keyboard-unstable-v1-client.h"

namespace {

// Filled in by the listener callbacks, which get no user data: the registry sets Seat and Manager,
// the seat's capabilities set Keyboard. Context is made in main before events are dispatched,
// because Keymap compiles with it.
wl_seat* Seat = nullptr;
zwp_virtual_keyboard_manager_v1* Manager = nullptr;
wl_keyboard* Keyboard = nullptr;
xkb_context* Context = nullptr;

// The first seat is kept and later ones are ignored. Its version is capped at 5 but not raised
// above what is offered: an offer of 7 binds 5, an offer of 3 binds 3.
void Global(void*, wl_registry* Registry, uint32_t Name, const char* Interface, uint32_t Version) {
  if (std::strcmp(Interface, wl_seat_interface.name) == 0 && !Seat)
    Seat = static_cast<wl_seat*>(wl_registry_bind(Registry, Name, &wl_seat_interface, Version < 5 ? Version : 5));
  else if (std::strcmp(Interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    Manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(Registry, Name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener RegistryListener = {Global, GlobalRemove};

// The descriptor belongs to this callback, which must close it whatever the format. The name stays
// "?" when the keymap cannot be mapped or compiled, and is empty when the first layout has no
// name.
void Keymap(void*, wl_keyboard*, uint32_t Format, int Fd, uint32_t Size) {
  std::string Name = "?";
  void* Text = Format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 ? mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, Fd, 0)
                                                          : MAP_FAILED;
  // A mapping outlives its descriptor, so closing before the text is read is fine.
  close(Fd);
  if (Text != MAP_FAILED) {
    // strnlen leaves out a terminating zero counted in Size, and cannot run past the mapping if
    // there is none.
    xkb_keymap* Map = xkb_keymap_new_from_buffer(Context, static_cast<const char*>(Text), strnlen(static_cast<const char*>(Text), Size),
                                                 XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(Text, Size);
    if (Map) {
      const char* L = xkb_keymap_layout_get_name(Map, 0);
      Name = L ? L : "";
      xkb_keymap_unref(Map);
    }
  }
  std::printf("keymap %s\n", Name.c_str());
  // Standard output to a pipe is block buffered; without the flush a waiting reader would not see
  // the line.
  std::fflush(stdout);
}
void Enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void Leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void Key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void Modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void RepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
// The handlers that do nothing are needed: libwayland aborts when an event arrives for an empty
// listener slot.
const wl_keyboard_listener KeyboardListener = {Keymap, Enter, Leave, Key, Modifiers, RepeatInfo};

void Capabilities(void*, wl_seat* S, uint32_t Caps) {
  // Capabilities can be announced again, and the check on Keyboard prevents a second one.
  if ((Caps & WL_SEAT_CAPABILITY_KEYBOARD) && !Keyboard) {
    Keyboard = wl_seat_get_keyboard(S);
    wl_keyboard_add_listener(Keyboard, &KeyboardListener, nullptr);
  }
}
void SeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener SeatListener = {Capabilities, SeatName};

}  // namespace

int main() {
  wl_display* Display = wl_display_connect(nullptr);
  if (!Display) {
    std::fprintf(stderr, "quorvane-seat-keyboard: no Wayland display\n");
    return 1;
  }
  Context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  wl_registry* Registry = wl_display_get_registry(Display);
  wl_registry_add_listener(Registry, &RegistryListener, nullptr);
  // Waits until the registry has announced its globals, so the check below sees the final result.
  wl_display_roundtrip(Display);
  if (!Seat || !Manager) {
    std::fprintf(stderr, "quorvane-seat-keyboard: the compositor offers no virtual keyboard\n");
    return 1;
  }
  // The returned object is not kept; the keyboard lasts as long as this connection does.
  zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(Manager, Seat);
  wl_seat_add_listener(Seat, &SeatListener, nullptr);
  // Once this returns the compositor has handled the creation, so "ready" is not printed too
  // early.
  wl_display_roundtrip(Display);
  std::printf("ready\n");
  std::fflush(stdout);
  // Staying connected is what keeps the keyboard on the seat. The loop ends when the connection
  // fails, for example when the compositor exits, and that counts as a normal end.
  while (wl_display_dispatch(Display) >= 0) {
  }
  return 0;
}
