// What a window system must offer to type keys: its layout, spare key codes
// that can be given keysyms for a while, and raw key presses. The decisions
// (which key and level types a character, when a spare is bound, reused or
// restored) are taken by KeyPolicy (desktop_key_policy.h) for every window
// system alike.
//
// Writing an injector for another window system (a Wayland virtual keyboard,
// uinput): implement KeyInjector in one file of its own, with a factory
// function returning it (null when that system is not there), and add that
// factory to the list in desktop_keyboard.cpp. Everything below is called with
// one lock held, from whichever thread types; nothing is called concurrently.
// Key codes are the window system's own (X key codes, or evdev codes + 8 as
// xkbcommon numbers them); keysyms use the X numbering, which xkbcommon
// shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

using Keysym = std::uint32_t;
constexpr Keysym NoKeysym = 0;

// Levels of a key: none, Shift, the third-level shift (AltGr), both.
constexpr int KeyLevels = 4;
// Levels a bound spare key can have at most: the four above, then the same
// four with the fifth-level shift.
constexpr int BindLevels = 8;

// The active layout as the policy needs it, in the active group.
struct KeyLayout {
  struct Key {
    Keysym Levels[KeyLevels] = {};  // NoKeysym where the level types nothing
    // The key carries nothing at all: the policy may bind it.
    bool Free = false;
  };
  unsigned MinCode = 8;
  std::vector<Key> Keys;  // Keys[i] describes key code MinCode + i

  const Key* At(unsigned Code) const {
    return Code >= MinCode && Code - MinCode < Keys.size() ? &Keys[Code - MinCode] : nullptr;
  }
};

enum class KeyModifier { Shift, Control, Alt };

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;

  // Takes in what the window system reported since the last call. True, with
  // Layout filled, on the first call and whenever the layout changed (another
  // client's change or one of Bind's own); false when Layout still holds.
  virtual bool Refresh(KeyLayout& Layout) = 0;

  // How many levels Bind can give one key: 2 (plain, Shift), KeyLevels
  // (and the third-level shift), or BindLevels: four more, reached by
  // holding UpperLevelsKey(), or where that is 0 the layout's fifth-level
  // shift or one the caller binds with BindLevelFiveShift.
  virtual int BindableLevels() const = 0;
  virtual unsigned UpperLevelsKey() const { return 0; }
  // Gives Code (Free in the layout, or bound by the caller before) the
  // keysyms of Levels, at most BindableLevels() of them; an empty span gives
  // it back its empty mapping. Takes effect for events sent after it, once
  // the window system has applied it (Flush waits for that). Bindings made
  // between two Flush calls may reach the window system as one change.
  virtual void Bind(unsigned Code, std::span<const Keysym> Levels) = 0;
  // Makes Code (Free) a fifth-level shift key (ISO_Level5_Shift), which
  // selects levels 5 to 8 of keys bound with more than KeyLevels levels.
  // Only called when BindableLevels() is BindLevels; Bind(Code, {}) undoes it.
  virtual void BindLevelFiveShift(unsigned /*Code*/) {}
  // The pair of keysyms (plain, Shift) holding Sym that the window system
  // carries already, where Bind costs less for such a pair than for another
  // (a keymap built ahead with these pairs: any other pairing means a new
  // one); nullopt where every pair costs the same.
  virtual std::optional<std::array<Keysym, 2>> CarriedPair(Keysym /*Sym*/) const { return std::nullopt; }

  virtual void Press(unsigned Code) = 0;
  virtual void Release(unsigned Code) = 0;

  // Hands over everything sent so far and, after a Bind, waits until the
  // window system has applied it, so that the next key is read against it.
  virtual void Flush() = 0;

  // No key has been sent for a short while and none is down: the end of a
  // burst of typing.
  virtual void Quiet() {}

  // Waits until the window system has processed everything sent so far.
  // Used on the way out: the process ends right after, and the server may
  // read a dead client's last requests after others have looked at the map.
  virtual void Settle() { Flush(); }

  // Whether the window system holds the modifier down now (whoever pressed
  // it); nullopt when it cannot tell.
  virtual std::optional<bool> ModifierDown(KeyModifier Modifier) = 0;

  struct Toggles {
    bool NumLock = false, CapsLock = false, ScrollLock = false;
  };
  // The lock indicators; nullopt when they cannot be read.
  virtual std::optional<Toggles> ReadToggles() = 0;
};
