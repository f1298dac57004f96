#include "platform/desktop/keyboard/desktop_key_policy.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/desktop/keyboard/desktop_keysyms.h"
#include "platform/keyboard/keyboard.h"

namespace {

// Keys the layout already gives a virtual key of their own leave this many
// pooled virtual keys for characters that no key produces.
constexpr std::size_t PoolReservedForChars = 8;

constexpr Keysym LatinLetterA = 0x61, LatinCapitalA = 0x41, DigitZero = 0x30;
constexpr Keysym Level3ShiftSym = 0xFE03;  // ISO_Level3_Shift
constexpr Keysym Level5ShiftSym = 0xFE11;  // ISO_Level5_Shift

}  // namespace

bool KeyPolicy::Spare::Bound() const {
  return LevelFiveShift || std::any_of(std::begin(Pairs), std::end(Pairs), [](const Pair& P) {
           return P.Syms[0] != NoKeysym;
         });
}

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
  Levels = std::min(Injector.BindableLevels(), BindLevels);
  std::vector<const KeyLayout::Key*> Own = TakeSpares();
  FindLevelShifts(Own);
  NameKeys(Own);
}

// Spare codes: those the layout leaves free, and those we bound that still
// carry what we put there. A code bound by us and changed by someone else
// (a new layout loaded, another client's change) is theirs now.
std::vector<const KeyLayout::Key*> KeyPolicy::TakeSpares() {
  const unsigned Count = static_cast<unsigned>(Layout.Keys.size());
  std::vector<Spare> Old;
  Old.swap(Spares);
  // The layout shows the first two pairs; a binding whose shown levels
  // survived kept the others too (one change writes the whole key).
  auto StillOurs = [](const Spare& S, const KeyLayout::Key& K) {
    if (S.LevelFiveShift) return K.Levels[0] == Level5ShiftSym;
    for (int P = 0; P < KeyLevels / 2; ++P)
      for (int L = 0; L < 2; ++L)
        if (S.Pairs[P].Syms[0] != NoKeysym && K.Levels[2 * P + L] != S.Pairs[P].Syms[L]) return false;
    return true;
  };
  std::vector<const KeyLayout::Key*> Own(Count, nullptr);
  for (unsigned i = 0; i < Count; ++i) {
    const KeyLayout::Key& K = Layout.Keys[i];
    const unsigned Code = Layout.MinCode + i;
    auto Mine = std::find_if(Old.begin(), Old.end(), [&](const Spare& O) { return O.Code == Code; });
    if (K.Free) {
      Spare S;
      S.Code = Code;
      // An old binding of this code was undone by someone else: what was
      // held down stays held.
      if (Mine != Old.end()) S.Down = Mine->Down;
      Spares.push_back(S);
    } else if (Mine != Old.end() && Mine->Bound() && StillOurs(*Mine, K)) {
      Spares.push_back(*Mine);
    } else {
      Own[i] = &K;
    }
  }
  return Own;
}

void KeyPolicy::FindLevelShifts(const std::vector<const KeyLayout::Key*>& Own) {
  Level3Code = 0;
  Level5Code = Levels == BindLevels ? Injector.UpperLevelsKey() : 0;
  const bool OwnUpperKey = Level5Code != 0;
  for (unsigned i = 0; i < Own.size(); ++i) {
    if (!Own[i]) continue;
    // The last key carrying the third-level shift: layouts put it on AltGr
    // and also on a key code that no real keyboard has, which a compositor
    // reading a device may not pass on.
    if (Own[i]->Levels[0] == Level3ShiftSym) Level3Code = Layout.MinCode + i;
    if (!Level5Code && Own[i]->Levels[0] == Level5ShiftSym) Level5Code = Layout.MinCode + i;
  }
  for (const Spare& S : Spares)
    if (S.LevelFiveShift && !OwnUpperKey) Level5Code = S.Code;
  if (!Level3Code) Levels = std::min(Levels, 2);
}

void KeyPolicy::NameKeys(const std::vector<const KeyLayout::Key*>& Own) {
  const unsigned Min = Layout.MinCode;
  const unsigned Count = static_cast<unsigned>(Own.size());
  KeyVk.assign(Count, 0);
  DeadKeysStale = true;
  for (BYTE Vk = 0;; ++Vk) {
    VirtualKey& V = Vks[Vk];
    V.Code = 0;
    // A sequence held down keeps its virtual key until released.
    if (V.Pool == PoolUse::Key || (V.Pool == PoolUse::Seq && !V.DownCode)) V.Pool = PoolUse::Free;
    V.Level = 0;
    V.Dead = {};
    // A character's virtual key keeps naming its pair: the sender may be
    // between the character's scan and its key. Where the pair is no longer
    // bound, its key binds it again.
    if (V.Pool != PoolUse::Char) V.Bindable[0] = V.Bindable[1] = NoKeysym;
    if (Vk == 255) break;
  }
  auto Level = [&](unsigned i, int L) { return Own[i] ? Own[i]->Levels[L] : NoKeysym; };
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
}

SHORT KeyPolicy::VkKeyScan(unsigned char Ch) {
  // 0 for the unassigned codes, which nothing types.
  return VkKeyScanCodePoint(Cp1252ToUnicode(Ch));
}

SHORT KeyPolicy::VkKeyScanCodePoint(char32_t Cp) {
  Refresh();
  constexpr SHORT NoKey = static_cast<SHORT>(0xFFFF);
  constexpr int Ctrl = 0x0200;
  if (Cp == 0x00) return NoKey;
  if (Cp >= 0x1C && Cp <= 0x1F) {
    // Ctrl with "\", "]", "^" and "_", wherever the layout has them.
    SHORT Base = VkKeyScanCodePoint(Cp + 0x40);
    return Base == NoKey ? NoKey : static_cast<SHORT>(Base | Ctrl);
  }
  // The other control characters are the same named keys and Ctrl chords on
  // every layout.
  if (Cp < 0x20 || Cp == 0x7F) return UsKeyScan(Cp);

  Keysym Syms[2];
  std::size_t N = CodePointKeysyms(Cp, Syms);
  if (N == 0) return NoKey;
  SHORT Key = LayoutKeyScan(Syms, N);
  if (Key != NoKey) return Key;

  std::optional<CharSlot> At = FindChar(Syms[0]);
  if (!At) {
    // Bound now, before the chord's modifiers go down.
    BindLacking(Cp);
    At = FindChar(Syms[0]);
  }
  if (!At) return ThroughLayout(Syms, N);
  BYTE Vk = PairVirtualKey(At->At);
  if (!Vk) return NoKey;
  return static_cast<SHORT>((At->Shifted ? 0x0100 : 0) | Vk);
}

SHORT KeyPolicy::ThroughLayout(const Keysym* Syms, std::size_t N) {
  constexpr SHORT NoKey = static_cast<SHORT>(0xFFFF);
  const unsigned ShiftCode = Vks[VK_SHIFT].Code;
  auto Usable = [&](int Level) { return (!(Level & 1) || ShiftCode) && (!(Level & 2) || Level3Code); };
  auto Matches = [&](Keysym S) { return S != NoKeysym && (S == Syms[0] || (N > 1 && S == Syms[1])); };
  std::optional<KeyStroke> Key;
  KeyStroke Dead;
  for (int L = 2; L < KeyLevels && !Key; ++L) {
    if (!Usable(L)) continue;
    for (unsigned i = 0; i < Layout.Keys.size() && !Key; ++i) {
      unsigned Code = Layout.MinCode + i;
      if (!Layout.Keys[i].Free && !FindSpare(Code) && Matches(Layout.Keys[i].Levels[L])) Key = KeyStroke{Code, L};
    }
  }
  if (!Key) {
    if (!DeadKeyTable) DeadKeyTable = std::make_unique<DeadKeys>();
    if (std::exchange(DeadKeysStale, false)) DeadKeyTable->Learn(Layout, Level3Code ? KeyLevels : 2);
    for (std::size_t n = 0; n < N && !Key; ++n)
      if (auto S = DeadKeyTable->Find(Syms[n]); S && Usable(S->Dead.Level) && Usable(S->Base.Level)) {
        Key = S->Base;
        Dead = S->Dead;
      }
  }
  if (!Key) return NoKey;
  BYTE Vk = SequenceVirtualKey(*Key, Dead);
  return Vk ? static_cast<SHORT>(Vk) : NoKey;
}

BYTE KeyPolicy::SequenceVirtualKey(KeyStroke Key, KeyStroke Dead) {
  for (BYTE V : SpareVirtualKeys())
    if (Vks[V].Pool == PoolUse::Seq && Vks[V].Code == Key.Code && Vks[V].Level == Key.Level && Vks[V].Dead == Dead)
      return V;
  // A free one, else one whose sequence is not down: the sender types each
  // character's chord before it asks for the next.
  BYTE Pick = 0;
  for (BYTE V : SpareVirtualKeys())
    if (Vks[V].Pool == PoolUse::Free) {
      Pick = V;
      break;
    }
  if (!Pick)
    for (BYTE V : SpareVirtualKeys())
      if (Vks[V].Pool == PoolUse::Seq && !Vks[V].DownCode) {
        Pick = V;
        break;
      }
  if (!Pick) return 0;
  VirtualKey& P = Vks[Pick];
  P.Pool = PoolUse::Seq;
  P.Code = Key.Code;
  P.Level = Key.Level;
  P.Dead = Dead;
  return Pick;
}

// A dead key's press and release, on its level; the level keys held back
// from the chord before go up first, or they would choose its level.
void KeyPolicy::Tap(KeyStroke Key) {
  SendHeldReleases();
  unsigned Shift = (Key.Level & 1) ? Vks[VK_SHIFT].Code : 0;
  bool Level3 = (Key.Level & 2) != 0;
  if (Shift) Injector.Press(Shift);
  if (Level3) Injector.Press(Level3Code);
  Injector.Press(Key.Code);
  Injector.Release(Key.Code);
  if (Level3) Injector.Release(Level3Code);
  if (Shift) Injector.Release(Shift);
}

// The layout's key (plain or shifted) that types one of Syms, as a key code;
// 0xFFFF when none does. Keys of the third level have no key code, as
// AltGr cannot be said in one: they go through spares.
SHORT KeyPolicy::LayoutKeyScan(const Keysym (&Syms)[2], std::size_t N) const {
  auto Matches = [&](Keysym S) { return S != NoKeysym && (S == Syms[0] || (N > 1 && S == Syms[1])); };
  for (int L = 0; L < 2; ++L)
    for (unsigned i = 0; i < KeyVk.size(); ++i)
      if (KeyVk[i] && Matches(Layout.Keys[i].Levels[L])) return static_cast<SHORT>((L ? 0x0100 : 0) | KeyVk[i]);
  return static_cast<SHORT>(0xFFFF);
}

bool KeyPolicy::LayoutTypes(const Keysym (&Syms)[2], std::size_t N) const {
  return LayoutKeyScan(Syms, N) != static_cast<SHORT>(0xFFFF);
}

std::optional<KeyPolicy::CharSlot> KeyPolicy::FindChar(Keysym Sym) {
  for (Spare& S : Spares)
    for (int P = 0; P < MaxPairs; ++P)
      for (int L = 0; L < 2; ++L)
        if (S.Pairs[P].Syms[L] == Sym && (L == 0 || S.Pairs[P].Syms[0] != Sym)) return CharSlot{Slot{&S, P}, L == 1};
  return std::nullopt;
}

// The characters to bind when First is wanted: First with its other case,
// then every other printable Windows-1252 character that neither the layout
// nor a spare types yet. A character and its other case share a pair, Shift
// choosing between them as on a real keyboard; characters without one go in
// order on the plain levels of a run of pairs and then on their Shift levels.
// The free levels are filled level by level, so characters that come
// together in text (a language's accented letters, the quotes, the signs,
// each a neighbourhood of the code table) share their level keys and Shift,
// which are held over a run: pairing the signs two by two made every other
// sign a Shift chord. Where the injector carries a character's pair already,
// that pair is taken as it is, so that binding it changes nothing there.
std::vector<KeyPolicy::KeysymPair> KeyPolicy::PairsToBind(char32_t First) {
  std::vector<Keysym> Wanted;  // preferred keysyms of the characters taken
  auto Preferred = [](char32_t Cp) {
    Keysym Syms[2];
    return CodePointKeysyms(Cp, Syms) > 0 ? Syms[0] : NoKeysym;
  };
  auto Lacking = [&](char32_t Cp) {
    Keysym Syms[2];
    std::size_t N = CodePointKeysyms(Cp, Syms);
    return N > 0 && !LayoutTypes(Syms, N) && !FindChar(Syms[0]) &&
           std::find(Wanted.begin(), Wanted.end(), Syms[0]) == Wanted.end();
  };
  std::vector<KeysymPair> Pairs;
  std::vector<Keysym> Singles;
  auto Take = [&](char32_t Cp) {
    if (!Lacking(Cp)) return;
    if (std::optional<KeysymPair> Carried = Injector.CarriedPair(Preferred(Cp))) {
      Wanted.insert(Wanted.end(), Carried->begin(), Carried->end());
      Pairs.push_back(*Carried);
      return;
    }
    Wanted.push_back(Preferred(Cp));
    char32_t Other = OtherCase(Cp);
    if (Other != Cp && Lacking(Other)) {
      Wanted.push_back(Preferred(Other));
      bool Upper = IsUpperCase(Cp);
      Pairs.push_back({Preferred(Upper ? Other : Cp), Preferred(Upper ? Cp : Other)});
    } else if (Cp == First) {
      Pairs.push_back({Preferred(Cp), Preferred(Cp)});  // its own pair, ready for the first key
    } else {
      Singles.push_back(Preferred(Cp));
    }
  };
  // The Latin-1 letters first (the first levels need no level key), then the
  // other letters, the signs, and ASCII, which layouts seldom lack: where not
  // all fit, the likelier ones are bound.
  Take(First);
  for (int Ch = 0xC0; Ch <= 0xFF; ++Ch) Take(static_cast<char32_t>(Ch));
  for (int Ch : {0x8A, 0x8C, 0x8E, 0x9A, 0x9C, 0x9E, 0x9F}) Take(Cp1252ToUnicode(static_cast<unsigned char>(Ch)));
  for (int Ch = 0x80; Ch <= 0xBF; ++Ch)
    if (char32_t Cp = Cp1252ToUnicode(static_cast<unsigned char>(Ch))) Take(Cp);
  for (int Ch = 0x20; Ch <= 0x7E; ++Ch) Take(static_cast<char32_t>(Ch));
  const std::size_t Half = (Singles.size() + 1) / 2;
  for (std::size_t i = 0; i < Half; ++i)
    Pairs.push_back({Singles[i], i + Half < Singles.size() ? Singles[i + Half] : Singles[i]});
  return Pairs;
}

// Empty pairs of levels that can be bound now, those needing the fewest
// shift keys first. Filling an empty pair leaves what the others type alone,
// so no client can read a changed keysym. Makes a spare the fifth-level
// shift when Wanted pairs need it and the injector can.
std::vector<KeyPolicy::Slot> KeyPolicy::FreeSlots(std::size_t Wanted) {
  auto Collect = [&] {
    std::vector<Slot> Out;
    for (int P = 0; P < UsablePairs(); ++P)
      for (Spare& S : Spares)
        if (!S.LevelFiveShift && S.Down == 0 && S.Pairs[P].Syms[0] == NoKeysym) Out.push_back(Slot{&S, P});
    return Out;
  };
  std::vector<Slot> Out = Collect();
  if (Out.size() >= Wanted || Levels < BindLevels || Level5Code) return Out;
  // An empty spare becomes the fifth-level shift: it gives up its own pairs
  // for two more on every other spare.
  auto Empty = std::find_if(Spares.rbegin(), Spares.rend(), [](const Spare& S) { return !S.Bound() && S.Down == 0; });
  if (Empty == Spares.rend() || Spares.size() < 3) return Out;
  Empty->LevelFiveShift = true;
  Level5Code = Empty->Code;
  Injector.BindLevelFiveShift(Empty->Code);
  return Collect();
}

void KeyPolicy::BindLacking(char32_t First) {
  if (Spares.empty()) return;
  std::vector<KeysymPair> Pairs = PairsToBind(First);
  if (Pairs.empty()) return;
  std::vector<Slot> Slots = FreeSlots(Pairs.size());
  std::vector<Spare*> Touched;
  // Where not all fit, half the free levels are left for characters that
  // actually come, so that they need not take back a level in use.
  std::size_t n = Pairs.size() <= Slots.size() ? Pairs.size() : std::max<std::size_t>(1, Slots.size() / 2);
  n = std::min(n, Slots.size());
  auto Now = Time.Now();
  for (std::size_t i = 0; i < n; ++i) {
    Spare::Pair& P = Slots[i].S->Pairs[Slots[i].Pair];
    P.Syms[0] = Pairs[i][0];
    P.Syms[1] = Pairs[i][1];
    P.LastUsed = Now;
    P.Pressed = false;
    if (std::find(Touched.begin(), Touched.end(), Slots[i].S) == Touched.end()) Touched.push_back(Slots[i].S);
  }
  for (Spare* S : Touched) SendBinding(*S);
  // Every level full: First alone takes the level least recently used.
  if (n == 0) {
    Keysym Pair[2] = {Pairs[0][0], Pairs[0][1]};
    Bind(Pair);
  }
  HandOver();
}

// The pooled virtual key naming a bound pair of levels; 0 when every pooled
// one is held down.
BYTE KeyPolicy::PairVirtualKey(const Slot& At) {
  const Keysym (&Pair)[2] = At.S->Pairs[At.Pair].Syms;
  BYTE Vk = 0;
  for (BYTE V : CharVkOrder)
    if (Vks[V].Bindable[0] == Pair[0] && Vks[V].Bindable[1] == Pair[1]) Vk = V;
  // Characters keep to their share of the pool, so that the layout's keys
  // find theirs at the next rebuild.
  if (Vk == 0 && CharVkOrder.size() < PoolReservedForChars)
    for (BYTE V : SpareVirtualKeys())
      if (Vks[V].Pool == PoolUse::Free) {
        Vk = V;
        break;
      }
  if (Vk == 0) {
    // Hand over the least recently used character's virtual key: it only
    // names a pair, which stays bound.
    auto Old = std::find_if(CharVkOrder.begin(), CharVkOrder.end(), [&](BYTE V) { return Vks[V].DownCode == 0; });
    if (Old == CharVkOrder.end()) return 0;
    Vk = *Old;
  }
  VirtualKey& V = Vks[Vk];
  V.Bindable[0] = Pair[0];
  V.Bindable[1] = Pair[1];
  V.Pool = PoolUse::Char;
  CharVkOrder.erase(std::remove(CharVkOrder.begin(), CharVkOrder.end(), Vk), CharVkOrder.end());
  CharVkOrder.push_back(Vk);
  return Vk;
}

std::optional<KeyPolicy::Slot> KeyPolicy::FindBound(const Keysym (&Pair)[2]) {
  for (Spare& S : Spares)
    for (int P = 0; P < MaxPairs; ++P)
      if (S.Pairs[P].Syms[0] == Pair[0] && S.Pairs[P].Syms[1] == Pair[1]) return Slot{&S, P};
  return std::nullopt;
}

// Binds one pair on its own: a virtual key the layout lacks, or a character
// when every level is taken.
std::optional<KeyPolicy::Slot> KeyPolicy::Bind(const Keysym (&Pair)[2]) {
  std::optional<Slot> Pick;
  std::vector<Slot> Free = FreeSlots(1);
  if (!Free.empty()) Pick = Free.front();
  if (!Pick) {
    // Every level is taken: a pair no key went down on goes first, then the
    // one whose last key is oldest, once no client can still be reading it.
    // Reuses come no closer together than ClientGrace over the number of
    // places: in a burst of them every place would have just been used and
    // one would wait out the whole grace, while spread out each place has
    // mostly aged by the time it comes round again.
    long Places = 0;
    auto Older = [](const Spare::Pair& A, const Spare::Pair& B) {
      return A.Pressed != B.Pressed ? !A.Pressed : A.LastUsed < B.LastUsed;
    };
    for (Spare& S : Spares) {
      if (S.LevelFiveShift) continue;
      Places += UsablePairs();
      if (S.Down != 0) continue;
      for (int P = 0; P < UsablePairs(); ++P)
        if (!Pick || Older(S.Pairs[P], Pick->S->Pairs[Pick->Pair])) Pick = Slot{&S, P};
    }
    if (!Pick) return std::nullopt;
    Sleep(LastReuse + ClientGrace / std::max(Places, 1L));
    const Spare::Pair& Old = Pick->S->Pairs[Pick->Pair];
    if (Old.Pressed) Sleep(Old.LastUsed + ClientGrace);
    LastReuse = Time.Now();
  }
  Spare::Pair& P = Pick->S->Pairs[Pick->Pair];
  P.Syms[0] = Pair[0];
  P.Syms[1] = Pair[1];
  P.LastUsed = Time.Now();
  P.Pressed = false;
  SendBinding(*Pick->S);
  return Pick;
}

void KeyPolicy::SendBinding(Spare& S) {
  Keysym Syms[BindLevels];
  int N = 0;
  for (int P = 0; P < MaxPairs; ++P)
    if (S.Pairs[P].Syms[0] != NoKeysym) N = 2 * P + 2;
  // Two, four or eight levels; an empty pair under a bound one types nothing.
  if (N > KeyLevels) N = BindLevels;
  for (int L = 0; L < BindLevels; ++L) Syms[L] = S.Pairs[L / 2].Syms[L % 2];
  Injector.Bind(S.Code, std::span<const Keysym>(Syms, static_cast<std::size_t>(N)));
}

void KeyPolicy::Unbind(Spare& S) {
  Injector.Bind(S.Code, {});
  for (Spare::Pair& P : S.Pairs) P = Spare::Pair{};
  if (S.LevelFiveShift && Level5Code == S.Code) Level5Code = 0;
  S.LevelFiveShift = false;
}

void KeyPolicy::KeyEvent(BYTE Vk, bool Down) {
  Refresh();
  VirtualKey& V = Vks[Vk];
  unsigned Code = 0;
  int Pair = 0;
  unsigned SeqShift = 0;  // Shift key code a sequence presses itself
  bool SeqLevel3 = false;  // a sequence on the third level
  KeyStroke Prefix;        // dead key tapped first
  if (!Down && V.DownCode) {
    Code = V.DownCode;
    Pair = V.DownPair;
    SeqShift = V.DownShift;
    SeqLevel3 = V.DownLevel3;
  } else if (V.Code) {
    Code = V.Code;
    if (V.Pool == PoolUse::Seq) {
      SeqLevel3 = (V.Level & 2) != 0;
      SeqShift = (V.Level & 1) ? Vks[VK_SHIFT].Code : 0;
      Prefix = V.Dead;
    }
  } else if (V.Bindable[0] != NoKeysym) {
    Keysym Syms[2] = {V.Bindable[0], V.Bindable[1] != NoKeysym ? V.Bindable[1] : V.Bindable[0]};
    std::optional<Slot> At = FindBound(Syms);
    if (!At && Down) At = Bind(Syms);
    if (At) {
      Code = At->S->Code;
      Pair = At->Pair;
    }
  }
  if (Code == 0) return;
  auto Now = Time.Now();
  LastKey = Now;
  if (Spare* S = FindSpare(Code)) {
    S->Down = std::max(0, S->Down + (Down ? 1 : -1));
    if (S->Pairs[Pair].Syms[0] != NoKeysym) {
      S->Pairs[Pair].LastUsed = Now;
      if (Down) S->Pairs[Pair].Pressed = true;
    }
  }
  // The level shifts of the pair, pressed before the key and released after.
  const unsigned Shifts[2] = {Pair & 2 ? Level5Code : 0, Pair & 1 ? Level3Code : 0};
  if (Down) {
    // A second press of a held key repeats it, as a held key does.
    if (!V.DownCode) DownOrder.push_back(Vk);
    V.DownCode = Code;
    V.DownPair = Pair;
    V.DownShift = SeqShift;
    V.DownLevel3 = SeqLevel3;
    if (Prefix.Code) Tap(Prefix);
    if (SeqShift) Send(SeqShift, true);
    if (SeqLevel3) Send(Level3Code, true);
    for (unsigned Shift : Shifts)
      if (Shift) Send(Shift, true);
    Send(Code, true);
  } else {
    if (!V.DownCode) {
      Send(Code, false);  // a key someone else pressed: pass the release on
    } else {
      V.DownCode = 0;
      V.DownPair = 0;
      V.DownShift = 0;
      V.DownLevel3 = false;
      DownOrder.erase(std::remove(DownOrder.begin(), DownOrder.end(), Vk), DownOrder.end());
      Send(Code, false);
      for (int i = 1; i >= 0; --i)
        if (Shifts[i]) Send(Shifts[i], false);
      if (SeqLevel3) Send(Level3Code, false);
      if (SeqShift) Send(SeqShift, false);
    }
  }
  // Handed over once a chord is complete rather than event by event: the
  // window system gets them in order either way, and the next event follows
  // at once while keys are down (the sender never ends with a key held).
  EventsUnsent = true;
  if (DownOrder.empty() && Now - LastHandOver >= HandOverPause) HandOver();
}

// Shift and the level shifts choose levels and type nothing: the release of
// one is held back, and dropped with the press that follows it when the
// next chord needs it again, so that a run of characters on the same level
// costs two key events each, as plain text does. Any other event, and every
// hand-over, sends the held-back releases first.
void KeyPolicy::Send(unsigned Code, bool Down) {
  const bool LevelKey = Code && (Code == Vks[VK_SHIFT].Code || Code == Level3Code || Code == Level5Code);
  if (Down) {
    auto Held = std::find(ReleasesHeld.begin(), ReleasesHeld.end(), Code);
    if (Held != ReleasesHeld.end()) {
      ReleasesHeld.erase(Held);  // still down on the server
      return;
    }
  } else if (LevelKey) {
    ReleasesHeld.push_back(Code);
    return;
  }
  SendHeldReleases();
  if (Down) Injector.Press(Code);
  else Injector.Release(Code);
}

void KeyPolicy::SendHeldReleases() {
  for (unsigned Code : ReleasesHeld) Injector.Release(Code);
  ReleasesHeld.clear();
}

void KeyPolicy::HandOver() {
  SendHeldReleases();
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
    for (const Spare::Pair& P : S.Pairs)
      if (P.Syms[0] != NoKeysym) Due = std::max(Due, P.LastUsed + RestoreGrace);
  // A map change while keys are down is left for a quiet moment.
  bool SpareDown = std::any_of(Spares.begin(), Spares.end(), [](const Spare& S) { return S.Down != 0; });
  if (AnyDown() || SpareDown || Due > Now) return std::max(Due, Now + RestoreGrace / 4);
  SendHeldReleases();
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
  SendHeldReleases();
  Clock::time_point Latest{};
  for (const Spare& S : Spares)
    for (const Spare::Pair& P : S.Pairs)
      if (P.Syms[0] != NoKeysym) Latest = std::max(Latest, P.LastUsed);
  if (Latest == Clock::time_point{} && !HasBindings()) return Injector.Settle();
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
