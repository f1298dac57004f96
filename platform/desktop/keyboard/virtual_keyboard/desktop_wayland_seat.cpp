#include "platform/desktop/keyboard/virtual_keyboard/desktop_wayland_seat.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "virtual-keyboard-unstable-v1-client.h"
#include "platform/runtime/runtime.h"

namespace {

WaylandSeat* Self(void* Data) { return static_cast<WaylandSeat*>(Data); }

void Global(void* Data, wl_registry* Registry, uint32_t Name, const char* Interface, uint32_t Version) {
  Self(Data)->OnGlobal(Registry, Name, Interface, Version);
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener RegistryListener = {Global, GlobalRemove};

void Capabilities(void* Data, wl_seat*, uint32_t Caps) { Self(Data)->OnCapabilities(Caps); }
void SeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener SeatListener = {Capabilities, SeatName};

void Keymap(void* Data, wl_keyboard*, uint32_t Format, int Fd, uint32_t Size) { Self(Data)->OnKeymap(Format, Fd, Size); }
void Enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void Leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void Key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void Modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void RepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener KeyboardListener = {Keymap, Enter, Leave, Key, Modifiers, RepeatInfo};

// The highest key code an X client under XWayland can be sent.
constexpr xkb_keycode_t MaxXKeycode = 255;

// Whether every keysym of Code, in every group and level, is a vendor keysym
// (XF86 multimedia, launch and such keys), or it has none.
bool OnlyVendorKeysyms(xkb_keymap* Map, xkb_keycode_t Code) {
  for (xkb_layout_index_t G = 0; G < xkb_keymap_num_layouts_for_key(Map, Code); ++G)
    for (xkb_level_index_t L = 0; L < xkb_keymap_num_levels_for_key(Map, Code, G); ++L) {
      const xkb_keysym_t* Syms = nullptr;
      int N = xkb_keymap_key_get_syms_by_level(Map, Code, G, L, &Syms);
      for (int i = 0; i < N; ++i)
        if ((Syms[i] & 0xFFFF0000u) != 0x10080000u) return false;
    }
  return true;
}

}  // namespace

std::unique_ptr<WaylandSeat> WaylandSeat::Connect() {
  const char* Name = std::getenv("WAYLAND_DISPLAY");
  if (!Name || !*Name) return nullptr;
  wl_display* Dpy = wl_display_connect(nullptr);
  if (!Dpy) return nullptr;
  std::unique_ptr<WaylandSeat> S(new WaylandSeat);
  S->Dpy = Dpy;
  S->Xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  auto* Registry = wl_display_get_registry(Dpy);
  S->Registry = Registry;
  wl_registry_add_listener(Registry, &RegistryListener, S.get());
  // Globals, then the seat's capabilities, then the keyboard's keymap.
  for (int i = 0; i < 3; ++i)
    if (!S->Roundtrip()) return nullptr;
  if (!S->SeatObject) return nullptr;
  if (!S->SeatKeymap) {
    // No keyboard on the seat yet: the default layout until one comes.
    S->SeatKeymap = xkb_keymap_new_from_names(S->Xkb, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ++S->Serial;
  }
  return S;
}

WaylandSeat::~WaylandSeat() {
  if (Keyboard) wl_keyboard_release(static_cast<wl_keyboard*>(Keyboard));
  if (Manager) zwp_virtual_keyboard_manager_v1_destroy(Manager);
  if (SeatObject) wl_seat_release(SeatObject);
  if (Registry) wl_registry_destroy(static_cast<wl_registry*>(Registry));
  if (Dpy) wl_display_disconnect(Dpy);
  if (SeatKeymap) xkb_keymap_unref(SeatKeymap);
  if (Xkb) xkb_context_unref(Xkb);
}

void WaylandSeat::OnGlobal(void* R, unsigned Name, const char* Interface, unsigned Version) {
  auto* Reg = static_cast<wl_registry*>(R);
  if (std::strcmp(Interface, wl_seat_interface.name) == 0 && !SeatObject) {
    // Version 5 for wl_seat.release and wl_keyboard.release.
    if (Version < 5) return;
    SeatObject = static_cast<wl_seat*>(wl_registry_bind(Reg, Name, &wl_seat_interface, 5));
    wl_seat_add_listener(SeatObject, &SeatListener, this);
  } else if (std::strcmp(Interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 && !Manager) {
    Manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(Reg, Name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

void WaylandSeat::OnCapabilities(unsigned Caps) {
  bool Has = (Caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (Has && !Keyboard) {
    auto* K = wl_seat_get_keyboard(SeatObject);
    wl_keyboard_add_listener(K, &KeyboardListener, this);
    Keyboard = K;
  } else if (!Has && Keyboard) {
    // The last keymap stays the user's layout until another keyboard comes.
    wl_keyboard_release(static_cast<wl_keyboard*>(Keyboard));
    Keyboard = nullptr;
  }
}

void WaylandSeat::OnKeymap(unsigned Format, int Fd, unsigned Size) {
  if (Format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || Size == 0) {
    close(Fd);
    return;
  }
  void* Text = mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, Fd, 0);
  close(Fd);
  if (Text == MAP_FAILED) return;
  std::string Raw(static_cast<const char*>(Text), strnlen(static_cast<const char*>(Text), Size));
  munmap(Text, Size);
  // Our own uploads come back each time our keyboard becomes the seat's,
  // and the user's keymap each time theirs does: neither is a change.
  if (Raw.find(std::string("<") + OwnMarker + ">") != std::string::npos || Raw == SeatRaw) return;
  xkb_keymap* Map = xkb_keymap_new_from_string(Xkb, Raw.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                               XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!Map) return;
  SeatRaw = std::move(Raw);
  if (SeatKeymap && Normalise(Map) == Normalise(SeatKeymap)) {
    xkb_keymap_unref(Map);
    return;
  }
  if (SeatKeymap) xkb_keymap_unref(SeatKeymap);
  SeatKeymap = Map;
  ++Serial;
}

std::string WaylandSeat::Normalise(xkb_keymap* Map) {
  char* Text = xkb_keymap_get_as_string(Map, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string Out = Text ? Text : "";
  std::free(Text);
  return Out;
}

void WaylandSeat::Pump() {
  if (Broken()) return;
  while (wl_display_prepare_read(Dpy) != 0) wl_display_dispatch_pending(Dpy);
  wl_display_flush(Dpy);
  pollfd P{wl_display_get_fd(Dpy), POLLIN, 0};
  if (poll(&P, 1, 0) > 0) wl_display_read_events(Dpy);
  else wl_display_cancel_read(Dpy);
  wl_display_dispatch_pending(Dpy);
}

bool WaylandSeat::Flush() {
  while (!Broken()) {
    if (wl_display_flush(Dpy) >= 0) return true;
    if (errno != EAGAIN) return false;
    // A compositor busy elsewhere reads its clients in turn; waiting here
    // holds the typing thread back, which is what it needs.
    pollfd P{wl_display_get_fd(Dpy), POLLOUT, 0};
    poll(&P, 1, 1000);
  }
  return false;
}

bool WaylandSeat::Roundtrip() { return !Broken() && wl_display_roundtrip(Dpy) >= 0; }

bool WaylandSeat::Broken() const {
  int Error = wl_display_get_error(Dpy);
  if (Error == 0) return false;
  // Once: every key from here on is lost, which the user must be able to
  // find out.
  static bool Told = false;
  if (!std::exchange(Told, true))
    PlatformNotice(std::string("lost the connection to the Wayland compositor: ") + std::strerror(Error));
  return true;
}

void WaylandSeat::DescribeLayout(xkb_keymap* Map, bool MarkFree, KeyLayout& Layout) {
  Layout = KeyLayout{};
  Layout.MinCode = std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(Map));
  xkb_keycode_t Max = std::min(MaxXKeycode, xkb_keymap_max_keycode(Map));
  if (Max < Layout.MinCode) return;
  Layout.Keys.resize(Max - Layout.MinCode + 1);
  // The levels reached with no modifier, Shift, the third-level shift and
  // both, found by pressing the keys that carry them in a scratch state.
  xkb_state* State = xkb_state_new(Map);
  auto MaskOf = [&](xkb_keysym_t Sym) -> xkb_mod_mask_t {
    for (xkb_keycode_t Code = Layout.MinCode; Code <= Max; ++Code) {
      const xkb_keysym_t* Syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(Map, Code, 0, 0, &Syms) > 0 && Syms[0] == Sym) {
        xkb_state* Scratch = xkb_state_new(Map);
        xkb_state_update_key(Scratch, Code, XKB_KEY_DOWN);
        xkb_mod_mask_t M = xkb_state_serialize_mods(Scratch, XKB_STATE_MODS_DEPRESSED);
        xkb_state_unref(Scratch);
        return M;
      }
    }
    return 0;
  };
  xkb_mod_mask_t Shift = MaskOf(XKB_KEY_Shift_L);
  xkb_mod_mask_t Level3 = MaskOf(XKB_KEY_ISO_Level3_Shift);
  const xkb_mod_mask_t Masks[KeyLevels] = {0, Shift, Level3, Shift | Level3};
  for (xkb_keycode_t Code = Layout.MinCode; Code <= Max; ++Code) {
    KeyLayout::Key& K = Layout.Keys[Code - Layout.MinCode];
    if (MarkFree && OnlyVendorKeysyms(Map, Code)) {
      K.Free = true;
      continue;
    }
    if (xkb_keymap_num_layouts_for_key(Map, Code) == 0) continue;
    for (int L = 0; L < KeyLevels; ++L) {
      if (L > 0 && Masks[L] == 0) continue;
      xkb_state_update_mask(State, Masks[L], 0, 0, 0, 0, 0);
      K.Levels[L] = xkb_state_key_get_one_sym(State, Code);
    }
  }
  xkb_state_unref(State);
}
