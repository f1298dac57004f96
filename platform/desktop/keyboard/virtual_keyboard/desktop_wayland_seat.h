// One Wayland connection of the keyboard's own, used from whichever thread
// types: the seat, its keyboard's keymap (the user's layout, as the
// compositor sends it) and the virtual keyboard manager when the compositor
// offers one. Not thread-safe: the owner serialises calls.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop/keyboard/desktop_key_injector.h"

struct wl_display;
struct wl_seat;
struct xkb_context;
struct xkb_keymap;
struct zwp_virtual_keyboard_manager_v1;

class WaylandSeat {
 public:
  // Connects to the compositor named by WAYLAND_DISPLAY and reads its seat;
  // null when there is none.
  static std::unique_ptr<WaylandSeat> Connect();
  ~WaylandSeat();
  WaylandSeat(const WaylandSeat&) = delete;
  WaylandSeat& operator=(const WaylandSeat&) = delete;

  wl_display* Display() const { return Dpy; }
  wl_seat* Seat() const { return SeatObject; }
  // Null when the compositor does not offer virtual keyboards.
  zwp_virtual_keyboard_manager_v1* VirtualKeyboards() const { return Manager; }
  xkb_context* Context() const { return Xkb; }

  // Reads what the compositor sent, without waiting.
  void Pump();
  // Hands every request made so far to the compositor, waiting while its
  // socket is full: requests beyond what the library can hold would break
  // the connection. False when the connection is lost.
  bool Flush();
  // Waits until the compositor has handled every request sent so far and
  // reads what it sent meanwhile. False when the connection is lost.
  bool Roundtrip();
  bool Broken() const;

  // The seat's keymap: the last one the compositor sent that was not our
  // own upload, or, until one arrives, the default one (XKB_DEFAULT_* or us).
  // Null only when not even that compiles.
  xkb_keymap* Keymap() const { return SeatKeymap; }
  // Counts keymap changes, so a caller can tell that Keymap() is new.
  unsigned KeymapSerial() const { return Serial; }
  // A key name that keymaps we upload ourselves carry (as an alias): the
  // compositor sends them back when our keyboard becomes the seat's, which
  // is not a change of the user's layout.
  static constexpr const char* OwnMarker = "QVMK";
  // Keymap text as this library writes it, to compare keymaps by content.
  static std::string Normalise(xkb_keymap* Map);

  // The layout of Map in its first group, codes 8 to 255 (what X clients
  // under XWayland can read). With MarkFree, keys that type nothing this
  // program could be asked for (no keysym, or only vendor keysyms such as
  // the multimedia keys') are Free, for a keyboard whose keymap is its own.
  static void DescribeLayout(xkb_keymap* Map, bool MarkFree, KeyLayout& Layout);

  // For the protocol listeners.
  void OnGlobal(void* Registry, unsigned Name, const char* Interface, unsigned Version);
  void OnCapabilities(unsigned Caps);
  void OnKeymap(unsigned Format, int Fd, unsigned Size);

 private:
  WaylandSeat() = default;

  wl_display* Dpy = nullptr;
  wl_seat* SeatObject = nullptr;
  zwp_virtual_keyboard_manager_v1* Manager = nullptr;
  void* Keyboard = nullptr;  // wl_keyboard
  void* Registry = nullptr;  // wl_registry
  xkb_context* Xkb = nullptr;
  xkb_keymap* SeatKeymap = nullptr;
  std::string SeatRaw;  // the seat's keymap as last received
  unsigned Serial = 0;
};
