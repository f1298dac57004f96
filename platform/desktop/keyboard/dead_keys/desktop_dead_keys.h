// Characters that a layout types only through a dead key (an accent key
// pressed before the letter): which two key strokes type them, found by
// feeding the layout's dead keysyms and its other keysyms through the compose
// table of the user's locale, as the toolkit's input method does with the
// keys it receives.
//
// Not thread-safe: the owner serialises calls.
#pragma once

#include <map>
#include <optional>

#include "platform/desktop/keyboard/desktop_key_injector.h"

struct xkb_compose_table;

// One key of the layout at one level: 0 plain, 1 Shift, 2 the third-level
// shift, 3 both.
struct KeyStroke {
  unsigned Code = 0;
  int Level = 0;
  bool operator==(const KeyStroke&) const = default;
};

struct DeadKeySequence {
  KeyStroke Dead;  // tapped first
  KeyStroke Base;  // then this one types the character
};

class DeadKeys {
 public:
  // The compose table of the locale that LC_ALL, LC_CTYPE or LANG names
  // (the first one set), else of "C"; Locale names one instead. Without a
  // table nothing is ever found.
  explicit DeadKeys(const char* Locale = nullptr);
  ~DeadKeys();
  DeadKeys(const DeadKeys&) = delete;
  DeadKeys& operator=(const DeadKeys&) = delete;

  // Learns what Layout's dead keys compose, using its first Levels levels
  // (2, or 4 where the layout has a third-level shift).
  void Learn(const KeyLayout& Layout, int Levels);

  // The sequence that types Sym, preferring the fewest modifiers; nullopt
  // when no dead key of the learnt layout reaches it.
  std::optional<DeadKeySequence> Find(Keysym Sym) const;

 private:
  xkb_compose_table* Table = nullptr;
  std::map<char32_t, DeadKeySequence> Reach;  // by the character typed
};
