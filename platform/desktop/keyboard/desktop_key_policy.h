// Which key code types a virtual key or a character, for any window system
// behind a KeyInjector: virtual keys follow the live layout, and characters
// and named keys the layout lacks are typed through spare key codes bound for
// the moment.
//
// Spare key codes and lost keys: a client reads a key code against the map it
// holds when it handles the event, which can be long after the event was
// sent, and a client may miss a notice of a map change altogether when
// another comes while it reloads. So the first character the layout lacks
// binds, in one change before its key goes down, every Windows-1252
// character the layout lacks that fits on the spares: typing Windows-1252
// text then changes the map once, and no later key depends on a client
// having caught a notice in between. A spare's keysyms, once bound, never
// change while a client may still read them: a binding is taken back
// (restored, or given to another character when every level is taken) only
// after ClientGrace without a key on it and with none of our keys down. A
// client that is behind is behind on every key, so while keys keep coming
// an idle spare is left bound: it is restored only once the whole keyboard
// has been quiet for RestoreGrace. Where more pairs are wanted than spares
// hold, a pair no key went down on gives way first (no client can be reading
// it), then the one whose last key is oldest; such reuses are spaced out
// (see Bind) so that no character waits the whole ClientGrace for a place.
//
// A spare carries up to four pairs of levels (plain and Shift): the third-
// level shift chooses pairs 1 and 3, the injector's upper-levels key (or a
// fifth-level shift) pairs 2 and 3. Where the injector has no such key and
// the layout no fifth-level shift, a spare becomes that shift when two pairs
// a spare are not enough.
//
// Layout changes (another client's new map or group) are taken in before
// every character and key: keys are chosen against the layout as last
// reported, and spares the new layout no longer leaves to us are dropped.
//
// A character that no spare can type (an injector without spares, such as
// uinput) is typed as the layout itself offers it: on a key's third level,
// or through a dead key. Its virtual key then carries the whole sequence,
// modifiers included, so its key code's shift state is empty.
//
// Not thread-safe: the owner serialises calls.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/desktop/keyboard/dead_keys/desktop_dead_keys.h"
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
  // The same for any Unicode code point (VkKeyScan is Windows-1252 to
  // Unicode, then this): control characters as VkKeyScan types them, others
  // through the layout or a spare key code given the code point's keysym.
  SHORT VkKeyScanCodePoint(char32_t CodePoint);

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

  // Whether any spare is bound, and whether any key of ours is down.
  bool HasBindings() const;
  bool AnyDown() const { return !DownOrder.empty(); }

 private:
  static constexpr int MaxPairs = BindLevels / 2;
  // A spare key code and the pairs of keysyms bound on it.
  struct Spare {
    unsigned Code = 0;
    struct Pair {
      Keysym Syms[2] = {NoKeysym, NoKeysym};  // NoKeysym: not bound
      Clock::time_point LastUsed{};           // its last key event, or when bound
      bool Pressed = false;                   // a key went down on it since it was bound
    } Pairs[MaxPairs];
    bool LevelFiveShift = false;  // bound as our fifth-level shift key
    int Down = 0;                 // presses not yet released
    bool Bound() const;
  };
  // Seq: a character typed by a fixed sequence of the layout's own keys.
  enum class PoolUse : unsigned char { Free, Key, Char, Seq };
  struct VirtualKey {
    unsigned Code = 0;                          // key carrying it in the layout; 0 when none
    Keysym Bindable[2] = {NoKeysym, NoKeysym};  // what a spare types for it when no key does
    unsigned DownCode = 0;                      // key code its press went to
    int DownPair = 0;                           // pair of levels of that press (0 on layout keys)
    PoolUse Pool = PoolUse::Free;
    int Level = 0;                              // Seq: the level of Code, pressed with it
    KeyStroke Dead;                             // Seq: tapped before Code when Dead.Code is set
    unsigned DownShift = 0;                     // Shift key code a sequence's press held; 0 when none
    bool DownLevel3 = false;                    // a sequence's press held the third-level shift
  };
  struct Slot {  // a pair of levels of a spare
    Spare* S = nullptr;
    int Pair = 0;
  };
  struct CharSlot {
    Slot At;
    bool Shifted = false;  // on the pair's Shift level
  };
  using KeysymPair = std::array<Keysym, 2>;

  // Rebuild's steps: spares out of the layout (returning the layout's own
  // keys, null for spares), the level shifts, then virtual keys.
  void Rebuild();
  std::vector<const KeyLayout::Key*> TakeSpares();
  void FindLevelShifts(const std::vector<const KeyLayout::Key*>& Own);
  void NameKeys(const std::vector<const KeyLayout::Key*>& Own);

  bool LayoutTypes(const Keysym (&Syms)[2], std::size_t N) const;
  SHORT LayoutKeyScan(const Keysym (&Syms)[2], std::size_t N) const;
  std::optional<CharSlot> FindChar(Keysym Sym);
  void BindLacking(char32_t First);
  std::vector<KeysymPair> PairsToBind(char32_t First);
  std::vector<Slot> FreeSlots(std::size_t Wanted);
  int UsablePairs() const { return Level5Code ? Levels / 2 : std::min(Levels / 2, 2); }
  BYTE PairVirtualKey(const Slot& At);
  std::optional<Slot> FindBound(const Keysym (&Pair)[2]);
  std::optional<Slot> Bind(const Keysym (&Pair)[2]);
  void SendBinding(Spare& S);
  void Unbind(Spare& S);
  Spare* FindSpare(unsigned Code);
  SHORT ThroughLayout(const Keysym* Syms, std::size_t N);
  BYTE SequenceVirtualKey(KeyStroke Key, KeyStroke Dead);
  void Tap(KeyStroke Key);
  void Sleep(Clock::time_point Until);
  void Send(unsigned Code, bool Down);
  void SendHeldReleases();
  void HandOver();

  KeyInjector& Injector;
  Timing Time;
  KeyLayout Layout;
  int Levels = 2;            // bindable levels per spare (2, 4 or 8)
  unsigned Level3Code = 0;   // key of the third-level shift; 0 when none
  unsigned Level5Code = 0;   // key held for pairs 2 and 3; 0 when none

  std::array<VirtualKey, 256> Vks{};
  std::vector<BYTE> KeyVk;          // key code - MinCode -> virtual key naming it
  std::vector<BYTE> CharVkOrder;    // pooled virtual keys of characters, least recently used first
  std::vector<BYTE> DownOrder;      // virtual keys held down, in press order
  Clock::time_point LastKey{};      // our last key event
  Clock::time_point LastHandOver{};
  Clock::time_point LastReuse{};    // a bound pair last gave way to another
  bool EventsUnsent = false;        // key events not handed over yet
  std::unique_ptr<DeadKeys> DeadKeyTable;  // made when first needed
  bool DeadKeysStale = true;               // the layout changed since it learnt
  std::vector<unsigned> ReleasesHeld;  // releases of level keys not sent yet, in order
  std::vector<Spare> Spares;
};
