#include "platform/desktop/keyboard/desktop_key_policy.h"

#include <algorithm>
#include <thread>

#include "platform/desktop/keyboard/desktop_keysyms.h"

namespace {

// Keys the layout already gives a virtual key of their own leave this many
// pooled virtual keys for characters that no key produces.
constexpr std::size_t PoolReservedForChars = 8;

constexpr Keysym LatinLetterA = 0x61, LatinCapitalA = 0x41, DigitZero = 0x30;
constexpr Keysym Level3ShiftSym = 0xFE03;  // ISO_Level3_Shift

// Windows-1252 capitals: A..Z, 0xC0..0xDE but the multiplication sign, and
// Š, Œ, Ž, Ÿ.
bool IsUpperCase(unsigned char Ch) {
  return (Ch >= 'A' && Ch <= 'Z') || (Ch >= 0xC0 && Ch <= 0xDE && Ch != 0xD7) || Ch == 0x8A || Ch == 0x8C ||
         Ch == 0x8E || Ch == 0x9F;
}

}  // namespace

KeyPolicy::KeyPolicy(KeyInjector& I) : KeyPolicy(I, Timing{}) {}

KeyPolicy::KeyPolicy(KeyInjector& I, Timing T) : Injector(I), Time(std::move(T)) {
  if (!Time.SleepUntil) Time.SleepUntil = [](Clock::time_point Until) { std::this_thread::sleep_until(Until); };
  for (VirtualKey& V : Vks) V = VirtualKey{};
  Refresh();
}

void KeyPolicy::Sleep(Clock::time_point Until) {
  if (Time.Now() < Until) Time.SleepUntil(Until);
}

void KeyPolicy::Refresh() {
  if (Injector.Refresh(Layout)) Rebuild();
}

KeyPolicy::Spare* KeyPolicy::FindSpare(unsigned Code) {
  for (Spare& S : Spares)
    if (S.Code == Code) return &S;
  return nullptr;
}

void KeyPolicy::Rebuild() {
  Levels = std::min(Injector.BindableLevels(), KeyLevels);
  const unsigned Min = Layout.MinCode;
  const unsigned Count = static_cast<unsigned>(Layout.Keys.size());
  KeyVk.assign(Count, 0);
  for (VirtualKey& V : Vks) {
    V.Code = 0;
    if (V.Pool == PoolUse::Key) V.Pool = PoolUse::Free;
    if (V.Pool != PoolUse::Char) V.Bindable[0] = V.Bindable[1] = NoKeysym;
  }

  // Spare codes: those the layout leaves free, and those we bound that still
  // carry what we put there. A code bound by us and changed by someone else
  // is theirs now.
  std::vector<Spare> Old;
  Old.swap(Spares);
  std::vector<const KeyLayout::Key*> Keys(Count, nullptr);  // the layout's own keys
  for (unsigned i = 0; i < Count; ++i) {
    const KeyLayout::Key& K = Layout.Keys[i];
    unsigned Code = Min + i;
    auto Mine = std::find_if(Old.begin(), Old.end(), [&](const Spare& O) { return O.Code == Code; });
    if (K.Free) {
      Spare S;
      S.Code = Code;
      // An old binding of this code was undone by someone else: what was
      // held down stays held.
      if (Mine != Old.end()) S.Down = Mine->Down;
      Spares.push_back(S);
      continue;
    }
    if (Mine != Old.end() && Mine->Bound()) {
      bool Same = true;
      for (int h = 0; h < 2; ++h)
        for (int l = 0; l < 2; ++l)
          if (Mine->Halves[h].Syms[0] != NoKeysym && K.Levels[2 * h + l] != Mine->Halves[h].Syms[l]) Same = false;
      if (Same) {
        Spares.push_back(*Mine);
        continue;
      }
    }
    Keys[i] = &K;
  }
  auto Level = [&](unsigned i, int L) { return Keys[i] ? Keys[i]->Levels[L] : NoKeysym; };

  Level3Code = 0;
  for (unsigned i = 0; i < Count && !Level3Code; ++i)
    if (Level(i, 0) == Level3ShiftSym) Level3Code = Min + i;
  if (!Level3Code) Levels = std::min(Levels, 2);

  auto Assign = [&](BYTE Vk, unsigned i) {
    Vks[Vk].Code = Min + i;
    if (KeyVk[i] == 0) KeyVk[i] = Vk;
  };
  // Named keys sit on the first key that has them unshifted.
  for (const NamedVirtualKey& N : NamedVirtualKeys()) {
    for (unsigned i = 0; i < Count; ++i)
      if (Level(i, 0) == N.Sym) {
        Assign(N.Vk, i);
        break;
      }
    if (!Vks[N.Vk].Code) Vks[N.Vk].Bindable[0] = N.Sym;
  }
  // Letters and digits name the key that types them, wherever the layout
  // puts it ("1" on a French layout is the shifted "&" key).
  auto Find = [&](Keysym A, Keysym B) -> std::optional<unsigned> {
    for (int L = 0; L < 2; ++L)
      for (unsigned i = 0; i < Count; ++i)
        if (KeyVk[i] == 0 && (Level(i, L) == A || Level(i, L) == B)) return i;
    return std::nullopt;
  };
  for (int L = 0; L < 26; ++L) {
    BYTE Vk = static_cast<BYTE>('A' + L);
    Keysym Lower = LatinLetterA + L, Upper = LatinCapitalA + L;
    if (auto i = Find(Lower, Upper)) Assign(Vk, *i);
    else Vks[Vk].Bindable[0] = Lower, Vks[Vk].Bindable[1] = Upper;
  }
  for (int D = 0; D < 10; ++D) {
    BYTE Vk = static_cast<BYTE>('0' + D);
    Keysym Digit = DigitZero + D;
    if (auto i = Find(Digit, Digit)) Assign(Vk, *i);
    else Vks[Vk].Bindable[0] = Vks[Vk].Bindable[1] = Digit;
  }
  // Punctuation keys keep their US names only where they type the same pair;
  // elsewhere the virtual key types that pair through a spare key code, so
  // that Shift with VK_OEM_4 still gives "{".
  for (const OemVirtualKey& O : OemVirtualKeys()) {
    for (unsigned i = 0; i < Count; ++i)
      if (KeyVk[i] == 0 && Level(i, 0) == O.Plain && Level(i, 1) == O.Shifted) {
        Assign(O.Vk, i);
        break;
      }
    if (!Vks[O.Vk].Code) Vks[O.Vk].Bindable[0] = O.Plain, Vks[O.Vk].Bindable[1] = O.Shifted;
  }
  // Every other key that types a character gets a pooled virtual key.
  std::size_t Budget = SpareVirtualKeys().size() - std::min(SpareVirtualKeys().size(), PoolReservedForChars);
  for (unsigned i = 0; i < Count && Budget > 0; ++i) {
    if (KeyVk[i] != 0 || (KeysymToChar(Level(i, 0)) < 0 && KeysymToChar(Level(i, 1)) < 0)) continue;
    for (BYTE Vk : SpareVirtualKeys())
      if (Vks[Vk].Pool == PoolUse::Free) {
        Vks[Vk].Pool = PoolUse::Key;
        Assign(Vk, i);
        --Budget;
        break;
      }
  }
  // Our spare codes name no virtual key of the layout.
  for (const Spare& S : Spares)
    if (S.Code - Min < Count) KeyVk[S.Code - Min] = 0;
}

SHORT KeyPolicy::VkKeyScan(unsigned char Ch) {
  Refresh();
  constexpr SHORT NoKey = static_cast<SHORT>(0xFFFF);
  constexpr int Ctrl = 0x0200;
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
  if (Ch <= 0x1A) return static_cast<SHORT>(Ctrl | ('A' + Ch - 1));
  if (Ch <= 0x1F) {
    // Ctrl with "\", "]", "^" and "_", as a US keyboard types them.
    SHORT Base = VkKeyScan(static_cast<unsigned char>(Ch + 0x40));
    return Base == NoKey ? NoKey : static_cast<SHORT>(Base | Ctrl);
  }

  Keysym Syms[2];
  std::size_t N = CharKeysyms(Ch, Syms);
  if (N == 0) return NoKey;
  auto Matches = [&](Keysym S) { return S != NoKeysym && (S == Syms[0] || (N > 1 && S == Syms[1])); };
  for (int L = 0; L < 2; ++L)
    for (unsigned i = 0; i < KeyVk.size(); ++i)
      if (KeyVk[i] && Matches(Layout.Keys[i].Levels[L])) return static_cast<SHORT>((L ? 0x0100 : 0) | KeyVk[i]);

  BYTE Vk = CharVirtualKey(Ch);
  if (!Vk) return NoKey;
  // Bound now, before the chord's modifiers go down.
  if (!FindBound(Vks[Vk].Bindable) && !Bind(Vks[Vk].Bindable)) return NoKey;
  HandOver();
  bool Upper = OtherCase(Ch) != Ch && IsUpperCase(Ch);
  return static_cast<SHORT>((Upper ? 0x0100 : 0) | Vk);
}

BYTE KeyPolicy::CharVirtualKey(unsigned char Ch) {
  if (Spares.empty()) return 0;
  BYTE Vk = CharVk[Ch];
  if (Vk == 0) {
    for (BYTE V : SpareVirtualKeys())
      if (Vks[V].Pool == PoolUse::Free) {
        Vk = V;
        break;
      }
    if (Vk == 0) {
      // Hand over the least recently used character's virtual key.
      auto Old = std::find_if(CharVkOrder.begin(), CharVkOrder.end(), [&](BYTE V) { return Vks[V].DownCode == 0; });
      if (Old == CharVkOrder.end()) return 0;
      Vk = *Old;
      int Prev = Vks[Vk].Char;
      CharVk[Prev] = 0;
      CharVk[OtherCase(static_cast<unsigned char>(Prev))] = 0;
    }
    // A character and its other case share a key, Shift choosing between
    // them as on a real keyboard; a character without one types the same
    // with or without Shift.
    unsigned char Other = OtherCase(Ch);
    unsigned char Lower = IsUpperCase(Ch) ? Other : Ch, Upper = IsUpperCase(Ch) ? Ch : Other;
    Keysym L[2], U[2];
    CharKeysyms(Lower, L);
    CharKeysyms(Upper, U);
    VirtualKey& V = Vks[Vk];
    V.Bindable[0] = L[0];
    V.Bindable[1] = U[0];
    V.Pool = PoolUse::Char;
    V.Char = Ch;
    CharVk[Ch] = Vk;
    CharVk[OtherCase(Ch)] = Vk;
  }
  CharVkOrder.erase(std::remove(CharVkOrder.begin(), CharVkOrder.end(), Vk), CharVkOrder.end());
  CharVkOrder.push_back(Vk);
  return Vk;
}

std::optional<KeyPolicy::Slot> KeyPolicy::FindBound(const Keysym (&Pair)[2]) {
  for (Spare& S : Spares)
    for (int h = 0; h < 2; ++h)
      if (S.Halves[h].Syms[0] == Pair[0] && S.Halves[h].Syms[1] == Pair[1]) return Slot{&S, h};
  return std::nullopt;
}

std::optional<KeyPolicy::Slot> KeyPolicy::Bind(const Keysym (&Pair)[2]) {
  // An empty half first: binding it leaves what the other half types alone,
  // so no client can read a changed keysym. Lower halves of empty codes
  // before upper halves, which need the third-level shift.
  std::optional<Slot> Pick;
  for (int h = 0; h < Levels / 2 && !Pick; ++h)
    for (Spare& S : Spares)
      if (S.Halves[h].Syms[0] == NoKeysym && (h == 1 || !S.Bound()) && S.Down == 0) {
        Pick = Slot{&S, h};
        break;
      }
  if (!Pick)
    for (Spare& S : Spares)
      if (S.Halves[0].Syms[0] == NoKeysym && S.Down == 0) {
        Pick = Slot{&S, 0};
        break;
      }
  if (!Pick) {
    // Every level is taken: the half least recently used goes, once no
    // client can still be reading it.
    for (Spare& S : Spares) {
      if (S.Down != 0) continue;
      for (int h = 0; h < Levels / 2; ++h)
        if (!Pick || S.Halves[h].LastUsed < Pick->S->Halves[Pick->Half].LastUsed) Pick = Slot{&S, h};
    }
    if (!Pick) return std::nullopt;
    Sleep(Pick->S->Halves[Pick->Half].LastUsed + ClientGrace);
  }
  Spare::Half& H = Pick->S->Halves[Pick->Half];
  H.Syms[0] = Pair[0];
  H.Syms[1] = Pair[1];
  H.LastUsed = Time.Now();
  SendBinding(*Pick->S);
  return Pick;
}

void KeyPolicy::SendBinding(Spare& S) {
  Keysym Syms[KeyLevels];
  int N = S.Halves[1].Syms[0] != NoKeysym ? 4 : 2;
  for (int l = 0; l < KeyLevels; ++l) Syms[l] = S.Halves[l / 2].Syms[l % 2];
  // An empty lower half under a bound upper one types nothing.
  Injector.Bind(S.Code, std::span<const Keysym>(Syms, static_cast<std::size_t>(N)));
}

void KeyPolicy::Unbind(Spare& S) {
  Injector.Bind(S.Code, {});
  S.Halves[0] = S.Halves[1] = Spare::Half{};
}

void KeyPolicy::KeyEvent(BYTE Vk, bool Down) {
  Refresh();
  VirtualKey& V = Vks[Vk];
  unsigned Code = 0;
  bool Level3 = false;
  if (!Down && V.DownCode) {
    Code = V.DownCode;
    Level3 = V.DownLevel3;
  } else if (V.Code) {
    Code = V.Code;
  } else if (V.Bindable[0] != NoKeysym) {
    Keysym Pair[2] = {V.Bindable[0], V.Bindable[1] != NoKeysym ? V.Bindable[1] : V.Bindable[0]};
    std::optional<Slot> At = FindBound(Pair);
    if (!At && Down) At = Bind(Pair);
    if (At) {
      Code = At->S->Code;
      Level3 = At->Half == 1;
    }
  }
  if (Code == 0) return;
  auto Now = Time.Now();
  LastKey = Now;
  if (Spare* S = FindSpare(Code)) {
    S->Down = std::max(0, S->Down + (Down ? 1 : -1));
    for (Spare::Half& H : S->Halves)
      if (H.Syms[0] != NoKeysym && (&H == &S->Halves[1]) == Level3) H.LastUsed = Now;
  }
  if (Down) {
    // A second press of a held key repeats it, as a held key does.
    if (!V.DownCode) DownOrder.push_back(Vk);
    V.DownCode = Code;
    V.DownLevel3 = Level3;
    if (Level3) Injector.Press(Level3Code);
    Injector.Press(Code);
  } else {
    if (!V.DownCode) {
      Injector.Release(Code);  // a key someone else pressed: pass the release on
    } else {
      V.DownCode = 0;
      V.DownLevel3 = false;
      DownOrder.erase(std::remove(DownOrder.begin(), DownOrder.end(), Vk), DownOrder.end());
      Injector.Release(Code);
      if (Level3) Injector.Release(Level3Code);
    }
  }
  // Handed over once a chord is complete rather than event by event: the
  // window system gets them in order either way, and the next event follows
  // at once while keys are down (the sender never ends with a key held).
  EventsUnsent = true;
  if (DownOrder.empty() && Now - LastHandOver >= HandOverPause) HandOver();
}

void KeyPolicy::HandOver() {
  Injector.Flush();
  // Only a hand-over of keys counts: the end-of-burst one comes about when
  // the next scan may, and must not hold back that scan's first key.
  if (EventsUnsent) LastHandOver = Time.Now();
  EventsUnsent = false;
}

bool KeyPolicy::HasBindings() const {
  for (const Spare& S : Spares)
    if (S.Bound()) return true;
  return false;
}

std::optional<KeyPolicy::Clock::time_point> KeyPolicy::RestoreIdle(Clock::time_point Now) {
  Refresh();
  if (!HasBindings()) return std::nullopt;
  auto Due = LastKey + RestoreGrace;
  for (const Spare& S : Spares)
    if (S.Bound()) Due = std::max({Due, S.Halves[0].LastUsed + RestoreGrace, S.Halves[1].LastUsed + RestoreGrace});
  // A map change while keys are down is left for a quiet moment.
  bool SpareDown = std::any_of(Spares.begin(), Spares.end(), [](const Spare& S) { return S.Down != 0; });
  if (AnyDown() || SpareDown || Due > Now) return std::max(Due, Now + RestoreGrace / 4);
  for (Spare& S : Spares)
    if (S.Bound()) Unbind(S);
  HandOver();
  return std::nullopt;
}

void KeyPolicy::ReleaseAll(std::chrono::milliseconds Grace) {
  // Nothing held and nothing bound: the window system is not even asked (it
  // may be gone already).
  if (DownOrder.empty() && !HasBindings()) return;
  while (!DownOrder.empty()) KeyEvent(DownOrder.back(), false);
  Clock::time_point Latest{};
  for (const Spare& S : Spares)
    if (S.Bound()) Latest = std::max({Latest, S.Halves[0].LastUsed, S.Halves[1].LastUsed});
  if (Latest == Clock::time_point{}) return Injector.Settle();
  Sleep(std::min(Latest + ClientGrace, Time.Now() + Grace));
  for (Spare& S : Spares) {
    if (S.Bound()) Unbind(S);
    S.Down = 0;
  }
  Injector.Settle();
}

std::vector<BYTE> KeyPolicy::LiftHeld() {
  Refresh();
  std::vector<BYTE> Held = DownOrder;
  for (auto It = Held.rbegin(); It != Held.rend(); ++It) KeyEvent(*It, false);
  // A box is shown next: every key sent before it must reach the window
  // behind it first.
  HandOver();
  return Held;
}

void KeyPolicy::PressAgain(const std::vector<BYTE>& Held) {
  for (BYTE Vk : Held) KeyEvent(Vk, true);
}

std::optional<bool> KeyPolicy::ModifierDown(BYTE Vk) {
  Refresh();
  switch (Vk) {
    case VK_SHIFT: return Injector.ModifierDown(KeyModifier::Shift);
    case VK_CONTROL: return Injector.ModifierDown(KeyModifier::Control);
    case VK_MENU: return Injector.ModifierDown(KeyModifier::Alt);
    default: return std::nullopt;
  }
}

void KeyPolicy::ReadToggles(BYTE State[256]) {
  Refresh();
  std::optional<KeyInjector::Toggles> T = Injector.ReadToggles();
  if (!T) return;
  auto Set = [&](BYTE Vk, bool On) { State[Vk] = static_cast<BYTE>(On ? (State[Vk] | 1) : (State[Vk] & ~1)); };
  Set(VK_NUMLOCK, T->NumLock);
  Set(VK_CAPITAL, T->CapsLock);
  Set(VK_SCROLL, T->ScrollLock);
}
