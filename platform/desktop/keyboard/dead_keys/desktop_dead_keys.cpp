#include "platform/desktop/keyboard/dead_keys/desktop_dead_keys.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <vector>

namespace {

// The dead_* keysyms (dead_grave to dead_longsolidusoverlay).
bool IsDeadKeysym(Keysym Sym) { return Sym >= 0xFE50 && Sym <= 0xFE93; }

const char* LocaleFromEnvironment() {
  for (const char* Name : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* Value = std::getenv(Name); Value && *Value) return Value;
  return "C";
}

// Modifiers needed: a sequence needing fewer is easier on the user's own
// held keys and is what a person would type.
int Cost(const DeadKeySequence& S) {
  auto Bits = [](int Level) { return (Level & 1) + ((Level >> 1) & 1); };
  return Bits(S.Dead.Level) + Bits(S.Base.Level);
}

}  // namespace

DeadKeys::DeadKeys(const char* Locale) {
  xkb_context* Context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!Context) return;
  const char* Name = Locale ? Locale : LocaleFromEnvironment();
  Table = xkb_compose_table_new_from_locale(Context, Name, XKB_COMPOSE_COMPILE_NO_FLAGS);
  // A locale without a compose table of its own still has the plain one.
  if (!Table) Table = xkb_compose_table_new_from_locale(Context, "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
  xkb_context_unref(Context);
}

DeadKeys::~DeadKeys() {
  if (Table) xkb_compose_table_unref(Table);
}

void DeadKeys::Learn(const KeyLayout& Layout, int Levels) {
  Reach.clear();
  if (!Table) return;
  struct Placed {
    Keysym Sym;
    KeyStroke At;
  };
  std::vector<Placed> Dead, Other;
  for (std::size_t i = 0; i < Layout.Keys.size(); ++i) {
    const KeyLayout::Key& K = Layout.Keys[i];
    for (int L = 0; L < Levels && L < KeyLevels; ++L) {
      Keysym Sym = K.Levels[L];
      if (Sym == NoKeysym) continue;
      // A level that repeats a lower one of its key adds nothing.
      bool Repeat = false;
      for (int Lower = 0; Lower < L; ++Lower) Repeat = Repeat || K.Levels[Lower] == Sym;
      if (Repeat) continue;
      KeyStroke At{Layout.MinCode + static_cast<unsigned>(i), L};
      (IsDeadKeysym(Sym) ? Dead : Other).push_back({Sym, At});
    }
  }
  xkb_compose_state* State = xkb_compose_state_new(Table, XKB_COMPOSE_STATE_NO_FLAGS);
  if (!State) return;
  for (const Placed& D : Dead)
    for (const Placed& B : Other) {
      xkb_compose_state_reset(State);
      xkb_compose_state_feed(State, D.Sym);
      if (xkb_compose_state_get_status(State) != XKB_COMPOSE_COMPOSING) break;
      xkb_compose_state_feed(State, B.Sym);
      if (xkb_compose_state_get_status(State) != XKB_COMPOSE_COMPOSED) continue;
      char32_t Ch = xkb_keysym_to_utf32(xkb_compose_state_get_one_sym(State));
      // A result of several characters, or none, types no one character.
      if (Ch == 0) continue;
      DeadKeySequence S{D.At, B.At};
      auto It = Reach.find(Ch);
      if (It == Reach.end() || Cost(S) < Cost(It->second)) Reach[Ch] = S;
    }
  xkb_compose_state_unref(State);
}

std::optional<DeadKeySequence> DeadKeys::Find(Keysym Sym) const {
  char32_t Ch = xkb_keysym_to_utf32(Sym);
  if (Ch == 0) return std::nullopt;
  auto It = Reach.find(Ch);
  if (It == Reach.end()) return std::nullopt;
  return It->second;
}
