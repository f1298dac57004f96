/*
 * Plays virtual keys on an X server through XTest, using tables that tie virtual keys to the key
 * codes of the current layout. Reload rebuilds those tables whenever the map or group changes. A
 * virtual key with a key code goes straight to it; one that has only keysyms in VkSyms borrows a
 * key code with an empty mapping. VkKeyScan chooses the virtual key for a character and may
 * reserve one, so it has to run before KeyEvent can type such a character. LastUsed and Down
 * decide when a borrowed key code may be rebound or emptied.
 */
#include "platform/desktop/desktop_keymap.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <thread>

#include "platform/desktop/desktop_keysyms.h"

namespace {

// Keys the layout already gives a virtual key of their own leave this many
// pooled virtual keys for characters that no key produces.
constexpr std::size_t PoolReservedForChars = 8;

// The shift level that Mods selects in Type.
int LevelFor(const XkbKeyTypeRec& Type, unsigned Mods) {
  // Modifiers the type does not use are masked out first. With no active entry for the rest, as
  // usually for no modifiers at all, the level is 0.
  unsigned m = Mods & Type.mods.mask;
  for (int i = 0; i < Type.map_count; ++i) {
    const XkbKTMapEntryRec& e = Type.map[i];
    if (e.active && e.mods.mask == m) return e.level;
  }
  return 0;
}

}  // namespace

X11Keymap::X11Keymap(Display* D) : Dpy(D) {
  PoolChar.fill(-1);
  int Opcode = 0, Error = 0, Major = XkbMajorVersion, Minor = XkbMinorVersion;
  if (XkbQueryExtension(Dpy, &Opcode, &XkbEventBase, &Error, &Major, &Minor)) {
    XkbSelectEvents(Dpy, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    // Group changes alter what each key types; other state changes do not.
    XkbSelectEventDetails(Dpy, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
  } else {
    // A negative base makes HandlePendingEvents skip its XKB branch and rely on MappingNotify
    // alone.
    XkbEventBase = -1;
  }
  Reload();
}

void X11Keymap::HandlePendingEvents() {
  bool Changed = false;
  // The queue is emptied before the single Reload below, so a burst of notifications costs one
  // rebuild.
  while (XPending(Dpy) > 0) {
    XEvent Ev;
    XNextEvent(Dpy, &Ev);
    if (Ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&Ev.xmapping);
      if (Ev.xmapping.request == MappingKeyboard || Ev.xmapping.request == MappingModifier) Changed = true;
    } else if (XkbEventBase >= 0 && Ev.type == XkbEventBase) {
      const auto* Any = reinterpret_cast<const XkbAnyEvent*>(&Ev);
      if (Any->xkb_type == XkbNewKeyboardNotify || Any->xkb_type == XkbMapNotify) {
        Changed = true;
      } else if (Any->xkb_type == XkbStateNotify) {
        const auto* State = reinterpret_cast<const XkbStateNotifyEvent*>(&Ev);
        if (State->changed & XkbGroupStateMask) Changed = true;
      }
    }
  }
  // Our own bindings of spare key codes come back here too; a reload keeps
  // them, so there is no need to tell them apart.
  if (Changed) Reload();
}

// Characters' pooled virtual keys and DownCode survive the rebuild: a virtual key already handed
// out for a character can still be typed, and a key held across a layout change is released on the
// code it went down on.
void X11Keymap::Reload() {
  XDisplayKeycodes(Dpy, &MinKeycode, &MaxKeycode);
  // The range must stay within the 256-entry tables; starting at 8 also leaves key code 0 free to
  // mean "none".
  MinKeycode = std::max(MinKeycode, 8);
  MaxKeycode = std::min(MaxKeycode, 255);
  Plain.fill(NoSymbol);
  Shifted.fill(NoSymbol);
  VkKey.fill(0);
  KeyVk.fill(0);
  for (int v = 0; v < 256; ++v) {
    if (Pool[v] == PoolUse::Key) Pool[v] = PoolUse::Free;
    if (Pool[v] != PoolUse::Char) VkSyms[v] = {NoSymbol, NoSymbol};
  }

  std::vector<Spare> Old;
  Old.swap(Spares);
  XkbDescPtr Xkb = XkbGetMap(Dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  XkbStateRec State{};
  XkbGetState(Dpy, XkbUseCoreKbd, &State);
  for (int Code = MinKeycode; Code <= MaxKeycode && Xkb; ++Code) {
    int Groups = XkbKeyNumGroups(Xkb, Code);
    // A key code without any group types nothing, so it can be borrowed.
    if (Groups == 0) {
      Spare S;
      S.Code = static_cast<KeyCode>(Code);
      // An old binding of this key code was undone by someone else.
      for (const Spare& O : Old)
        if (O.Code == Code) S.Down = O.Down, S.LastUsed = O.LastUsed;
      Spares.push_back(S);
      continue;
    }
    // A key with fewer groups than the active one wraps round: group 2 on a key with two groups
    // reads group 0.
    int Group = State.group < Groups ? State.group : State.group % Groups;
    const XkbKeyTypeRec* Type = XkbKeyKeyType(Xkb, Code, Group);
    int Width = XkbKeyGroupWidth(Xkb, Code, Group);
    auto SymAt = [&](int Level) { return Level < Width ? XkbKeySymEntry(Xkb, Code, Level, Group) : NoSymbol; };
    KeySym P = SymAt(LevelFor(*Type, 0));
    KeySym S = SymAt(LevelFor(*Type, ShiftMask));
    // A key code we bound for the moment keeps being ours while it still
    // carries what we put there.
    auto Mine = std::find_if(Old.begin(), Old.end(), [&](const Spare& O) {
      return O.Code == Code && O.Syms[0] != NoSymbol && XkbKeySymEntry(Xkb, Code, 0, 0) == O.Syms[0];
    });
    if (Mine != Old.end()) {
      // The entry is kept whole, with its keysyms, press count and time. Plain and Shifted stay
      // empty for it, so no virtual key below is assigned to a borrowed code.
      Spares.push_back(*Mine);
      continue;
    }
    Plain[Code] = P;
    Shifted[Code] = S;
  }
  if (Xkb) XkbFreeKeyboard(Xkb, 0, True);

  // The first virtual key to claim a code stays its answer in KeyVk, and the later searches skip
  // claimed codes. The order of the passes below therefore sets their priority.
  auto Assign = [&](BYTE Vk, int Code) {
    VkKey[Vk] = static_cast<KeyCode>(Code);
    if (KeyVk[Code] == 0) KeyVk[Code] = Vk;
  };
  // Named keys sit on the first key that has them unshifted.
  for (const NamedVirtualKey& N : NamedVirtualKeys()) {
    for (int Code = MinKeycode; Code <= MaxKeycode; ++Code)
      if (Plain[Code] == N.Sym) {
        Assign(N.Vk, Code);
        break;
      }
    if (!VkKey[N.Vk]) VkSyms[N.Vk] = {N.Sym, NoSymbol};
  }
  // Letters and digits name the key that types them, wherever the layout
  // puts it ("1" on a French layout is the shifted "&" key).
  auto Find = [&](KeySym A, KeySym B) {
    // All unshifted matches are tried before any shifted one, so a key that types the character
    // directly wins.
    for (int Code = MinKeycode; Code <= MaxKeycode; ++Code)
      if (KeyVk[Code] == 0 && (Plain[Code] == A || Plain[Code] == B)) return Code;
    for (int Code = MinKeycode; Code <= MaxKeycode; ++Code)
      if (KeyVk[Code] == 0 && (Shifted[Code] == A || Shifted[Code] == B)) return Code;
    return 0;
  };
  for (int L = 0; L < 26; ++L) {
    BYTE Vk = static_cast<BYTE>('A' + L);
    KeySym Lower = XK_a + L, Upper = XK_A + L;
    if (int Code = Find(Lower, Upper)) Assign(Vk, Code);
    else VkSyms[Vk] = {Lower, Upper};
  }
  for (int D = 0; D < 10; ++D) {
    BYTE Vk = static_cast<BYTE>('0' + D);
    KeySym Digit = XK_0 + D;
    if (int Code = Find(Digit, Digit)) Assign(Vk, Code);
    else VkSyms[Vk] = {Digit, Digit};
  }
  // Punctuation keys keep their US names only where they type the same pair;
  // elsewhere the virtual key types that pair through a spare key code, so
  // that Shift with VK_OEM_4 still gives "{".
  for (const OemVirtualKey& O : OemVirtualKeys()) {
    for (int Code = MinKeycode; Code <= MaxKeycode; ++Code)
      if (KeyVk[Code] == 0 && Plain[Code] == O.Plain && Shifted[Code] == O.Shifted) {
        Assign(O.Vk, Code);
        break;
      }
    if (!VkKey[O.Vk]) VkSyms[O.Vk] = {O.Plain, O.Shifted};
  }
  // Every other key that types a character gets a pooled virtual key.
  std::size_t Budget = SpareVirtualKeys().size() - std::min(SpareVirtualKeys().size(), PoolReservedForChars);
  // Ten spare virtual keys would leave a budget of 2 here; with eight or fewer it is 0, as the min
  // keeps the unsigned subtraction from wrapping.
  for (int Code = MinKeycode; Code <= MaxKeycode && Budget > 0; ++Code) {
    if (KeyVk[Code] != 0 || (KeysymToChar(Plain[Code]) < 0 && KeysymToChar(Shifted[Code]) < 0)) continue;
    for (BYTE Vk : SpareVirtualKeys())
      if (Pool[Vk] == PoolUse::Free) {
        Pool[Vk] = PoolUse::Key;
        Assign(Vk, Code);
        --Budget;
        break;
      }
  }

  // Which modifier Alt sets depends on the server's map; Mod1 stands in when Alt_L is bound to
  // none.
  AltMask = XkbKeysymToModifiers(Dpy, XK_Alt_L);
  if (AltMask == 0) AltMask = Mod1Mask;
}

SHORT X11Keymap::VkKeyScan(unsigned char Ch) {
  constexpr SHORT NoKey = static_cast<SHORT>(0xFFFF);
  constexpr int Ctrl = 0x0200;
  // These cases must come before the control-letter rule, which would turn "\b" into Ctrl+H and
  // "\r" into Ctrl+M.
  switch (Ch) {
    case 0x00: return NoKey;
    case '\r': return VK_RETURN;
    case '\n': return Ctrl | VK_RETURN;
    case '\t': return VK_TAB;
    case '\b': return VK_BACK;
    case 0x1B: return VK_ESCAPE;
    case 0x7F: return Ctrl | VK_BACK;
    default: break;
  }
  // 0x03 gives 'A' + 2, so the result is 0x0243, Ctrl+C.
  if (Ch <= 0x1A) return static_cast<SHORT>(Ctrl | ('A' + Ch - 1));
  if (Ch <= 0x1F) {
    // Ctrl with "\", "]", "^" and "_", as a US keyboard types them.
    SHORT Base = VkKeyScan(static_cast<unsigned char>(Ch + 0x40));
    // A Shift bit in Base is kept, so the high byte can be 3 for Shift with Ctrl.
    return Base == NoKey ? NoKey : static_cast<SHORT>(Base | Ctrl);
  }

  KeySym Syms[2];
  std::size_t Count = CharKeysyms(Ch, Syms);
  if (Count == 0) return NoKey;
  // Syms[1] is only filled in when Count is 2, so it is not read otherwise.
  auto Matches = [&](KeySym S) { return S != NoSymbol && (S == Syms[0] || (Count > 1 && S == Syms[1])); };
  for (int Code = MinKeycode; Code <= MaxKeycode; ++Code)
    if (KeyVk[Code] && Matches(Plain[Code])) return KeyVk[Code];
  for (int Code = MinKeycode; Code <= MaxKeycode; ++Code)
    if (KeyVk[Code] && Matches(Shifted[Code])) return static_cast<SHORT>(0x0100 | KeyVk[Code]);
  // No shift state is needed here, since the pooled virtual key types the same character on both
  // levels.
  BYTE Vk = CharVirtualKey(Ch);
  return Vk ? Vk : NoKey;
}

// Without a spare key code the virtual key could not be typed, so none is handed out. The caller
// must have checked that CharKeysyms knows Ch, because its count is not looked at here.
BYTE X11Keymap::CharVirtualKey(unsigned char Ch) {
  if (Spares.empty()) return 0;
  BYTE Vk = CharVk[Ch];
  if (Vk == 0) {
    for (BYTE V : SpareVirtualKeys())
      if (Pool[V] == PoolUse::Free) {
        Vk = V;
        break;
      }
    if (Vk == 0) {
      // Hand over the least recently used character's virtual key.
      auto Old = std::find_if(CharVkOrder.begin(), CharVkOrder.end(), [&](BYTE V) { return DownCode[V] == 0; });
      // A virtual key that is still held is not taken over; if all of them are held, the character
      // cannot be typed now.
      if (Old == CharVkOrder.end()) return 0;
      Vk = *Old;
      CharVk[PoolChar[Vk]] = 0;
    }
    KeySym Syms[2];
    CharKeysyms(Ch, Syms);
    // The same keysym on both levels, so a held Shift does not change it.
    VkSyms[Vk] = {Syms[0], Syms[0]};
    Pool[Vk] = PoolUse::Char;
    PoolChar[Vk] = Ch;
    CharVk[Ch] = Vk;
  }
  // Moving Vk to the end marks it as the latest used: with A, B in the list, asking for A again
  // leaves B, A, and B is given up first.
  CharVkOrder.erase(std::remove(CharVkOrder.begin(), CharVkOrder.end(), Vk), CharVkOrder.end());
  CharVkOrder.push_back(Vk);
  return Vk;
}

// The pointer goes into Spares and is valid only until Reload refills it.
X11Keymap::Spare* X11Keymap::FindSpare(KeyCode Code) {
  for (Spare& S : Spares)
    if (S.Code == Code) return &S;
  return nullptr;
}

// Prefers a code that already has this pair, then an empty one, then the bound one idle longest.
// Held codes are never rebound; 0 means that no code is available.
KeyCode X11Keymap::BindSpare(const KeySym (&Syms)[2]) {
  auto Now = Clock::now();
  for (Spare& S : Spares)
    if (S.Syms[0] == Syms[0] && S.Syms[1] == Syms[1]) {
      S.LastUsed = Now;
      return S.Code;
    }
  Spare* Pick = nullptr;
  for (Spare& S : Spares)
    if (S.Syms[0] == NoSymbol && S.Down == 0) {
      Pick = &S;
      break;
    }
  if (!Pick)
    for (Spare& S : Spares)
      if (S.Down == 0 && (!Pick || S.LastUsed < Pick->LastUsed)) Pick = &S;
  if (!Pick) return 0;
  if (Pick->Syms[0] != NoSymbol) {
    // A code last used 100 ms ago is waited on for another 150 ms, with the caller blocked
    // meanwhile.
    auto Ready = Pick->LastUsed + RebindDelay;
    if (Now < Ready) std::this_thread::sleep_until(Ready);
  }
  KeySym Map[2] = {Syms[0], Syms[1]};
  XChangeKeyboardMapping(Dpy, Pick->Code, 2, Map, 1);
  // Syms must match what the server was told, since Reload recognises a borrowed code by its first
  // keysym.
  Pick->Syms[0] = Syms[0];
  Pick->Syms[1] = Syms[1];
  // The clock is read again because the wait above may have made Now stale.
  Pick->LastUsed = Clock::now();
  return Pick->Code;
}

// The request is only queued here; the callers flush or sync once after their loop.
void X11Keymap::Unbind(Spare& S) {
  KeySym Empty[1] = {NoSymbol};
  XChangeKeyboardMapping(Dpy, S.Code, 1, Empty, 1);
  S.Syms[0] = S.Syms[1] = NoSymbol;
}

void X11Keymap::KeyEvent(BYTE Vk, bool Down) {
  KeyCode Code = 0;
  // A release follows its press even if the layout or binding has changed since, otherwise the old
  // key code would stay down on the server.
  if (!Down && DownCode[Vk]) {
    Code = DownCode[Vk];
    DownCode[Vk] = 0;
  } else if (VkKey[Vk]) {
    Code = VkKey[Vk];
  } else if (VkSyms[Vk][0] != NoSymbol) {
    KeySym Syms[2] = {VkSyms[Vk][0], VkSyms[Vk][1]};
    if (Down) {
      Code = BindSpare(Syms);
    } else {
      // A release without a recorded press looks for an existing binding but makes none; if there
      // is none, nothing is sent.
      for (const Spare& S : Spares)
        if (S.Syms[0] == Syms[0] && S.Syms[1] == Syms[1]) Code = S.Code;
    }
  }
  if (Code == 0) return;
  if (Spare* S = FindSpare(Code)) {
    // The count stops at 0 because a release can arrive without a counted press.
    S->Down = std::max(0, S->Down + (Down ? 1 : -1));
    S->LastUsed = Clock::now();
  }
  if (Down) DownCode[Vk] = Code;
  XTestFakeKeyEvent(Dpy, Code, Down ? True : False, CurrentTime);
  // No reply is awaited, so without the flush the event could sit in Xlib's buffer.
  XFlush(Dpy);
}

std::optional<X11Keymap::Clock::time_point> X11Keymap::RestoreIdle(Clock::time_point Now) {
  std::optional<Clock::time_point> Next;
  bool Changed = false;
  for (Spare& S : Spares) {
    if (S.Syms[0] == NoSymbol) continue;
    auto Due = S.LastUsed + RestoreDelay;
    if (S.Down == 0 && Due <= Now) {
      Unbind(S);
      Changed = true;
    } else if (!Next || Due < *Next) {
      // A held code may have a Due already past; returning that would make a thread that waits
      // until then loop without pause.
      Next = S.Down ? Now + RestoreDelay : Due;
    }
  }
  if (Changed) XFlush(Dpy);
  return Next;
}

void X11Keymap::RestoreAll() {
  auto Latest = Clock::time_point{};
  for (const Spare& S : Spares)
    if (S.Syms[0] != NoSymbol) Latest = std::max(Latest, S.LastUsed);
  // Bound codes carry a real clock time, so the zero time means that nothing is bound.
  if (Latest == Clock::time_point{}) return;
  std::this_thread::sleep_until(Latest + RebindDelay);
  for (Spare& S : Spares)
    if (S.Syms[0] != NoSymbol) Unbind(S);
  // Waits until the server has handled the requests, since the process may end right after this.
  XSync(Dpy, False);
}

std::optional<bool> X11Keymap::ModifierDown(BYTE Vk) {
  unsigned Mask = 0;
  switch (Vk) {
    case VK_SHIFT: Mask = ShiftMask; break;
    case VK_CONTROL: Mask = ControlMask; break;
    case VK_MENU: Mask = AltMask; break;
    default: return std::nullopt;
  }
  XkbStateRec State{};
  if (XkbGetState(Dpy, XkbUseCoreKbd, &State) != Success) return std::nullopt;
  // The effective modifiers include latched and locked ones, and keys pressed by the user count as
  // well as those sent here.
  return (State.mods & Mask) != 0;
}

void X11Keymap::ReadToggles(BYTE State[256]) {
  const struct {
    BYTE Vk;
    const char* Name;
  } Indicators[] = {{VK_NUMLOCK, "Num Lock"}, {VK_CAPITAL, "Caps Lock"}, {VK_SCROLL, "Scroll Lock"}};
  for (const auto& I : Indicators) {
    // The atom is looked up without being created; if it does not exist or the indicator is not
    // found, the entry keeps its value.
    Atom Name = XInternAtom(Dpy, I.Name, True);
    Bool On = False;
    if (Name == None || !XkbGetNamedIndicator(Dpy, Name, nullptr, &On, nullptr, nullptr)) continue;
    // Only bit 0 changes: 0x80 becomes 0x81 when the light is on.
    State[I.Vk] = static_cast<BYTE>(On ? (State[I.Vk] | 1) : (State[I.Vk] & ~1));
  }
}
