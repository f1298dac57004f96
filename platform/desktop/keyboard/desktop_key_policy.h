// Which key code types a virtual key or a character, for any window system
// behind a KeyInjector: virtual keys follow the live layout, and characters
// and named keys the layout lacks are typed through spare key codes bound for
// the moment.
//
// Spare key codes and lost keys: a client reads a key code against the map it
// holds when it handles the event, which can be long after the event was sent.
// So a spare's keysyms, once bound, never change while a client may still read
// them: a character keeps its spare code and level while in use, new
// characters take empty spares or the empty upper levels of bound ones, and a
// binding is taken back (restored, or given to another character when every
// spare is taken) only after ClientGrace without a key on it and with none of
// our keys down. A client that is behind is behind on every key, so while
// keys keep coming an idle spare is left bound: it is restored only once the
// whole keyboard has been quiet for RestoreGrace.
//
// Not thread-safe: the owner serialises calls.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "platform/desktop/keyboard/desktop_key_injector.h"
#include "platform/types/wintypes.h"

class KeyPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  // How long after its last key event a spare binding may still be read by a
  // slow client (on a busy machine, clients handle events a good while after
  // they were sent).
  static constexpr std::chrono::milliseconds ClientGrace{1000};
  // Restoring can wait at no cost, so it waits longer: for a client still
  // working through a long burst after its last key was sent.
  static constexpr std::chrono::milliseconds RestoreGrace{3000};

  // Time source and sleep, replaceable by tests.
  struct Timing {
    std::function<Clock::time_point()> Now = [] { return Clock::now(); };
    std::function<void(Clock::time_point)> SleepUntil;  // default: std::this_thread::sleep_until
  };

  // Injector must outlive this object.
  explicit KeyPolicy(KeyInjector& Injector);
  KeyPolicy(KeyInjector& Injector, Timing Time);
  KeyPolicy(const KeyPolicy&) = delete;
  KeyPolicy& operator=(const KeyPolicy&) = delete;

  // Takes in layout changes the injector reports; every call below does it
  // first.
  void Refresh();

  // Virtual key (low byte) and shift state (high byte: 0x01 Shift, 0x02
  // Ctrl) that type Windows-1252 character Ch; 0xFFFF when neither the layout
  // nor a spare key code can produce it. A character the layout lacks is
  // bound to a spare here, before any key of its chord goes down.
  SHORT VkKeyScan(unsigned char Ch);

  // Presses or releases the key that carries Vk, binding a spare key code
  // when no key does. A release goes to the key code of the matching press.
  void KeyEvent(BYTE Vk, bool Down);

  // Restores the spare codes once no key of ours has been sent for
  // RestoreGrace and none is down; returns when to call again, if anything
  // is still bound.
  std::optional<Clock::time_point> RestoreIdle(Clock::time_point Now);

  // Releases every key this object holds down, in reverse order of their
  // presses, then restores every spare binding (after waiting at most Grace
  // from the last use, so clients can still read the last keys). For every
  // way out of the program.
  void ReleaseAll(std::chrono::milliseconds Grace);

  // Releases the held keys and returns their virtual keys in press order, so
  // that PressAgain can put them back (a message box must see the user's
  // keys without the sender's held Shift or Ctrl).
  std::vector<BYTE> LiftHeld();
  void PressAgain(const std::vector<BYTE>& Vks);

  // Whether Shift, Ctrl or Alt (VK_SHIFT, VK_CONTROL, VK_MENU) is down in
  // the window system; nullopt for other keys.
  std::optional<bool> ModifierDown(BYTE Vk);
  // Sets bit 0 of the NumLock, CapsLock and ScrollLock entries from the
  // indicators.
  void ReadToggles(BYTE State[256]);

  // A chord completed within this long of the last hand-over waits for the
  // next one: a long burst then goes to the window system in one write per
  // millisecond instead of one per character, which it handles several
  // times faster, while a key after a pause still goes at once.
  static constexpr std::chrono::milliseconds HandOverPause{1};

  // Hands over the events sent so far. KeyEvent does it itself when no key
  // of ours is left down and the last hand-over is HandOverPause old; while
  // Unsent(), the owner calls this at most HandOverPause later.
  void Flush() { HandOver(); }
  bool Unsent() const { return EventsUnsent; }
  // Tells the injector a burst has ended, when none of our keys is down.
  void Quiet() {
    if (AnyDown()) return;
    HandOver();
    Injector.Quiet();
  }

  // For tests and the keyboard's restorer.
  unsigned CodeOf(BYTE Vk) const { return Vks[Vk].Code; }
  bool HasBindings() const;
  bool AnyDown() const { return !DownOrder.empty(); }
  std::size_t SpareCount() const { return Spares.size(); }

 private:
  // A spare key code. Its two halves (levels 1-2, and levels 3-4 through the
  // third-level shift) are bound to a pair of keysyms each, independently.
  struct Spare {
    unsigned Code = 0;
    struct Half {
      Keysym Syms[2] = {NoKeysym, NoKeysym};  // NoKeysym: not bound
      Clock::time_point LastUsed{};
    } Halves[2];
    int Down = 0;  // presses not yet released
    bool Bound() const { return Halves[0].Syms[0] != NoKeysym || Halves[1].Syms[0] != NoKeysym; }
  };
  enum class PoolUse : unsigned char { Free, Key, Char };
  struct VirtualKey {
    unsigned Code = 0;                              // key carrying it in the layout; 0 when none
    Keysym Bindable[2] = {NoKeysym, NoKeysym};      // what a spare types for it when no key does
    unsigned DownCode = 0;                          // key code its press went to
    bool DownLevel3 = false;                        // its press went through the third-level shift
    PoolUse Pool = PoolUse::Free;
    int Char = -1;                                  // character of a pooled virtual key
  };
  struct Slot {  // where a pair of keysyms is bound
    Spare* S = nullptr;
    int Half = 0;
  };

  void Rebuild();
  std::optional<Slot> FindBound(const Keysym (&Pair)[2]);
  std::optional<Slot> Bind(const Keysym (&Pair)[2]);
  void SendBinding(Spare& S);
  void Unbind(Spare& S);
  Spare* FindSpare(unsigned Code);
  BYTE CharVirtualKey(unsigned char Ch);
  void Sleep(Clock::time_point Until);
  void HandOver();

  KeyInjector& Injector;
  Timing Time;
  KeyLayout Layout;
  int Levels = 2;            // bindable levels per spare (2 or 4)
  unsigned Level3Code = 0;   // key of the third-level shift; 0 when none

  std::array<VirtualKey, 256> Vks{};
  std::vector<BYTE> KeyVk;          // key code - MinCode -> virtual key naming it
  std::array<BYTE, 256> CharVk{};   // character -> pooled virtual key
  std::vector<BYTE> CharVkOrder;    // least recently used first
  std::vector<BYTE> DownOrder;      // virtual keys held down, in press order
  Clock::time_point LastKey{};      // our last key event
  Clock::time_point LastHandOver{};
  bool EventsUnsent = false;        // key events not handed over yet
  std::vector<Spare> Spares;
};
