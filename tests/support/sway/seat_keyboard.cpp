// quorvane-seat-keyboard: stands in for the physical keyboard of a headless
// compositor's seat. It adds a virtual keyboard that never types, so the seat
// has a keyboard (and clients a wl_keyboard) from the start, and the
// compositor's input configuration gives it the user's layout. Each keymap
// the seat sends is reported on standard output as "keymap <layout name>".
// It is also the user's hands: a line "tap <evdev code>" on standard input
// presses and releases that key, and is answered "tapped".
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "virtual-keyboard-unstable-v1-client.h"

namespace {

wl_seat* Seat = nullptr;
zwp_virtual_keyboard_manager_v1* Manager = nullptr;
wl_keyboard* Keyboard = nullptr;
xkb_context* Context = nullptr;

void Global(void*, wl_registry* Registry, uint32_t Name, const char* Interface, uint32_t Version) {
  if (std::strcmp(Interface, wl_seat_interface.name) == 0 && !Seat)
    Seat = static_cast<wl_seat*>(wl_registry_bind(Registry, Name, &wl_seat_interface, Version < 5 ? Version : 5));
  else if (std::strcmp(Interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    Manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(Registry, Name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener RegistryListener = {Global, GlobalRemove};

void Keymap(void*, wl_keyboard*, uint32_t Format, int Fd, uint32_t Size) {
  std::string Name = "?";
  void* Text = Format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 ? mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, Fd, 0)
                                                          : MAP_FAILED;
  close(Fd);
  if (Text != MAP_FAILED) {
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
  std::fflush(stdout);
}
void Enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void Leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void Key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void Modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void RepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener KeyboardListener = {Keymap, Enter, Leave, Key, Modifiers, RepeatInfo};

void Capabilities(void*, wl_seat* S, uint32_t Caps) {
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
  wl_display_roundtrip(Display);
  if (!Seat || !Manager) {
    std::fprintf(stderr, "quorvane-seat-keyboard: the compositor offers no virtual keyboard\n");
    return 1;
  }
  zwp_virtual_keyboard_v1* Own = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(Manager, Seat);
  wl_seat_add_listener(Seat, &SeatListener, nullptr);
  wl_display_roundtrip(Display);
  std::printf("ready\n");
  std::fflush(stdout);
  bool KeymapSent = false;
  std::string Input;
  for (;;) {
    while (wl_display_prepare_read(Display) != 0) wl_display_dispatch_pending(Display);
    wl_display_flush(Display);
    pollfd P[2] = {{wl_display_get_fd(Display), POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(P, 2, -1) < 0) {
      wl_display_cancel_read(Display);
      continue;
    }
    if (P[0].revents & POLLIN) {
      if (wl_display_read_events(Display) < 0) return 1;
    } else {
      wl_display_cancel_read(Display);
    }
    if (wl_display_dispatch_pending(Display) < 0) return 1;
    if (P[1].revents & (POLLIN | POLLHUP)) {
      char Buf[256];
      ssize_t N = read(0, Buf, sizeof Buf);
      if (N <= 0) {
        // No more commands: stay the seat's keyboard until ended.
        while (wl_display_dispatch(Display) >= 0) {
        }
        return 0;
      }
      Input.append(Buf, static_cast<std::size_t>(N));
      for (std::size_t Nl; (Nl = Input.find('\n')) != std::string::npos; Input.erase(0, Nl + 1)) {
        unsigned Code = 0;
        if (std::sscanf(Input.c_str(), "tap %u", &Code) != 1) continue;
        if (!KeymapSent) {
          // Keys need a keymap of the client's own; the compositor's
          // configuration replaces it with the user's layout anyway.
          KeymapSent = true;
          xkb_keymap* Map = xkb_keymap_new_from_names(Context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
          char* Text = xkb_keymap_get_as_string(Map, XKB_KEYMAP_FORMAT_TEXT_V1);
          std::size_t Size = std::strlen(Text) + 1;
          int Fd = memfd_create("seat-keymap", MFD_CLOEXEC);
          if (Fd < 0 || write(Fd, Text, Size) != static_cast<ssize_t>(Size)) return 1;
          zwp_virtual_keyboard_v1_keymap(Own, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, Fd, static_cast<uint32_t>(Size));
          close(Fd);
          std::free(Text);
          xkb_keymap_unref(Map);
          wl_display_roundtrip(Display);
        }
        zwp_virtual_keyboard_v1_key(Own, 0, Code, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(Own, 0, Code, WL_KEYBOARD_KEY_STATE_RELEASED);
        wl_display_roundtrip(Display);
        std::printf("tapped\n");
        std::fflush(stdout);
      }
    }
  }
}
