// Virtual keys and X key codes for one X connection, following the server's
// live keyboard map: key events through XTest, the layout's answer to
// VkKeyScanA, and the modifier and indicator state. Not thread-safe: the
// owner serialises calls.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/types/wintypes.h"

class X11Keymap {
 public:
  using Clock = std::chrono::steady_clock;

  // A key code bound for the moment is left alone this long after its last
  // event before it is given another keysym: clients read the new map when
  // they handle the event, which on a busy machine can be a good while later.
  static constexpr std::chrono::milliseconds RebindDelay{250};
  // Bound key codes idle this long are given back their empty mapping.
  static constexpr std::chrono::milliseconds RestoreDelay{1000};

  // Dpy must stay open while this object lives; it is not closed here.
  // Selects the keyboard-map notifications it needs on Dpy.
  explicit X11Keymap(Display* Dpy);
  X11Keymap(const X11Keymap&) = delete;
  X11Keymap& operator=(const X11Keymap&) = delete;

  // Reads the events waiting on the connection and rebuilds the tables when
  // the keyboard map or the layout group has changed.
  void HandlePendingEvents();

  // Virtual key (low byte) and shift state (high byte, Shift or Ctrl) that
  // type Windows-1252 character Ch; 0xFFFF when neither the layout nor a
  // spare key code can produce it.
  SHORT VkKeyScan(unsigned char Ch);

  // Presses or releases the key that carries Vk, binding a spare key code
  // when no key does. A release goes to the key code of the matching press.
  void KeyEvent(BYTE Vk, bool Down);

  // Gives bound key codes that have been idle for RestoreDelay their empty
  // mapping back; returns when the next one falls due, if any is bound.
  std::optional<Clock::time_point> RestoreIdle(Clock::time_point Now);
  // Unbinds every spare key code (after RebindDelay since its last use).
  void RestoreAll();

  // Whether Shift, Ctrl or Alt (VK_SHIFT, VK_CONTROL, VK_MENU) is down on the
  // server; nullopt for other keys.
  std::optional<bool> ModifierDown(BYTE Vk);
  // Sets bit 0 of the NumLock, CapsLock and ScrollLock entries from the
  // server's indicators.
  void ReadToggles(BYTE State[256]);

  // The key code that carries Vk in the live map (0 when none): for tests.
  KeyCode KeycodeOf(BYTE Vk) const { return VkKey[Vk]; }
  // Whether any spare key code is bound at the moment.
  bool HasBindings() const {
    for (const Spare& S : Spares)
      if (S.Syms[0] != NoSymbol) return true;
    return false;
  }
  // Spare key codes found in the map: for tests.
  std::size_t SpareCount() const { return Spares.size(); }

 private:
  struct Spare {
    KeyCode Code = 0;
    KeySym Syms[2] = {NoSymbol, NoSymbol};  // NoSymbol: not bound
    Clock::time_point LastUsed{};
    int Down = 0;  // presses not yet released
  };
  enum class PoolUse : unsigned char { Free, Key, Char };

  void Reload();
  KeyCode BindSpare(const KeySym (&Syms)[2]);
  void Unbind(Spare& S);
  Spare* FindSpare(KeyCode Code);
  BYTE CharVirtualKey(unsigned char Ch);

  Display* Dpy;
  int XkbEventBase = -1;
  int MinKeycode = 8;
  int MaxKeycode = 255;
  unsigned AltMask = Mod1Mask;

  // What each key code types in the current group without and with Shift;
  // cleared for spare key codes.
  std::array<KeySym, 256> Plain{};
  std::array<KeySym, 256> Shifted{};
  std::array<KeyCode, 256> VkKey{};  // virtual key -> key code in the live map
  std::array<BYTE, 256> KeyVk{};     // key code -> virtual key
  // Keysyms a virtual key types when no key carries it (bound to a spare).
  std::array<std::array<KeySym, 2>, 256> VkSyms{};
  std::array<KeyCode, 256> DownCode{};  // key code each held virtual key went down on
  std::array<PoolUse, 256> Pool{};
  std::array<int, 256> PoolChar{};  // character of a pooled virtual key
  std::array<BYTE, 256> CharVk{};   // character -> pooled virtual key
  std::vector<BYTE> CharVkOrder;    // least recently used first
  std::vector<Spare> Spares;
};
