// The key policy against a fake window system: which key codes and levels it
// presses, and above all that a spare key code a client may still read is
// never given other keysyms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ios>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/keyboard/desktop_key_injector.h"
#include "platform/desktop/keyboard/desktop_key_policy.h"
#include "platform/desktop/keyboard/desktop_keysyms.h"

namespace {

using Clock = KeyPolicy::Clock;

constexpr Keysym ShiftL = 0xFFE1, Level3 = 0xFE03, Level5 = 0xFE11;

// A clock that moves only when told to, or when the policy sleeps.
struct FakeTime {
  Clock::time_point Now = Clock::time_point{} + std::chrono::hours(1);
  std::chrono::milliseconds Slept{0};
  std::chrono::milliseconds Longest{0};  // the longest single sleep
  KeyPolicy::Timing Timing() {
    return {[this] { return Now; }, [this](Clock::time_point Until) {
              auto For = std::chrono::duration_cast<std::chrono::milliseconds>(Until - Now);
              Slept += For;
              Longest = std::max(Longest, For);
              Now = Until;
            }};
  }
};

// A small layout: a..e on codes 10..14 with their capitals, Shift_L on 20,
// the third-level shift on 21, codes 30..(30+Free-1) free; a fifth-level
// shift when the policy binds one. Records presses, the keysyms each code
// carried at each press, and how many changes of the map were handed over.
class FakeInjector final : public KeyInjector {
 public:
  // With Ascii, printable ASCII in pairs on codes 100..147, as most layouts
  // have it.
  FakeInjector(int FreeCodes, const FakeTime& Time, bool Ascii = false) : Time(Time) {
    for (unsigned i = 0; Ascii && i < 48; ++i)
      Keys[100 + i] = {Keysym(0x20 + 2 * i), Keysym(std::min(0x7Eu, 0x21 + 2 * i))};
    for (int i = 0; i < 5; ++i) Keys[10 + i] = {Keysym('a' + i), Keysym('A' + i), Keysym('a' + i), Keysym('A' + i)};
    Keys[20] = {ShiftL};
    Keys[21] = {Level3};
    for (int i = 0; i < FreeCodes; ++i) Keys[30 + static_cast<unsigned>(i)] = {};
  }

  bool Refresh(KeyLayout& Layout) override {
    if (!Changed) return false;
    Changed = false;
    Layout.MinCode = 8;
    Layout.Keys.assign(248, KeyLayout::Key{});
    for (unsigned Code = 8; Code < 256; ++Code) {
      KeyLayout::Key& K = Layout.Keys[Code - 8];
      auto It = Keys.find(Code);
      if (It == Keys.end()) continue;  // no such key: neither free nor typing
      bool Empty = true;
      for (int l = 0; l < KeyLevels; ++l) Empty = Empty && It->second[static_cast<std::size_t>(l)] == NoKeysym;
      K.Free = Empty;
      for (int l = 0; l < KeyLevels; ++l) K.Levels[l] = It->second[static_cast<std::size_t>(l)];
    }
    return true;
  }
  int BindableLevels() const override { return BindLevels; }
  void BindLevelFiveShift(unsigned Code) override {
    Keys[Code] = {Level5};
    Level5Code = Code;
    Changed = ChangePending = true;
  }
  void Bind(unsigned Code, std::span<const Keysym> Levels) override {
    // Levels beyond those bound repeat the last pair, as a narrower key type
    // gives them.
    std::array<Keysym, BindLevels> New{};
    for (std::size_t l = 0; l < BindLevels && !Levels.empty(); ++l) New[l] = Levels[l % Levels.size()];
    // Keysyms a slow client may still read for an earlier press must not
    // change under it.
    for (std::size_t l = 0; l < BindLevels; ++l) {
      auto Used = UsedAt[Code].find(l);
      if (Keys[Code][l] != New[l] && Used != UsedAt[Code].end() && Time.Now - Used->second < KeyPolicy::ClientGrace)
        Overwritten.push_back(Code);
    }
    Keys[Code] = New;
    if (Levels.empty()) UsedAt[Code].clear();
    if (Code == Level5Code && Levels.empty()) Level5Code = 0;
    Changed = ChangePending = true;
  }
  void Press(unsigned Code) override {
    Down[Code] = true;
    Log.push_back("+" + std::to_string(Code));
    if (ChangePending) ++PressesBeforeFlush;
    int Level = (Down[20] ? 1 : 0) + (Down[21] ? 2 : 0) + (Level5Code && Down[Level5Code] ? 4 : 0);
    Keysym S = Keys[Code][static_cast<std::size_t>(Level)];
    if (Code != 20 && Code != 21 && Code != Level5Code) {
      Typed.push_back(S);
      UsedAt[Code][static_cast<std::size_t>(Level)] = Time.Now;
    }
  }
  void Release(unsigned Code) override {
    Down[Code] = false;
    Log.push_back("-" + std::to_string(Code));
  }
  void Flush() override {
    Log.push_back("|");
    if (ChangePending) ++Changes;
    ChangePending = false;
  }
  std::optional<bool> ModifierDown(KeyModifier) override { return Down[20]; }
  std::optional<Toggles> ReadToggles() override { return Toggles{}; }

  std::map<unsigned, std::array<Keysym, BindLevels>> Keys;
  std::map<unsigned, bool> Down;
  const FakeTime& Time;
  std::map<unsigned, std::map<std::size_t, Clock::time_point>> UsedAt;  // when each level was last typed
  std::vector<std::string> Log;
  std::vector<Keysym> Typed;
  std::vector<unsigned> Overwritten;
  bool Changed = true;
  bool ChangePending = false;  // bound since the last flush
  int Changes = 0;             // flushes that handed over bindings
  int PressesBeforeFlush = 0;  // presses sent behind a binding not handed over
  unsigned Level5Code = 0;
};

// Types Ch as the sender does: the key code's Shift, then the key.
void Type(KeyPolicy& P, unsigned char Ch) {
  SHORT Key = P.VkKeyScan(Ch);
  ASSERT_NE(Key, -1) << int(Ch);
  BYTE Vk = static_cast<BYTE>(Key & 0xFF);
  if (Key & 0x0100) P.KeyEvent(VK_SHIFT, true);
  P.KeyEvent(Vk, true);
  P.KeyEvent(Vk, false);
  if (Key & 0x0100) P.KeyEvent(VK_SHIFT, false);
}

// Types code point Cp as the sender does with the utf-8 encoding.
void TypeCodePoint(KeyPolicy& P, char32_t Cp) {
  SHORT Key = P.VkKeyScanCodePoint(Cp);
  ASSERT_NE(Key, -1) << std::hex << unsigned(Cp);
  BYTE Vk = static_cast<BYTE>(Key & 0xFF);
  if (Key & 0x0100) P.KeyEvent(VK_SHIFT, true);
  P.KeyEvent(Vk, true);
  P.KeyEvent(Vk, false);
  if (Key & 0x0100) P.KeyEvent(VK_SHIFT, false);
}

std::vector<Keysym> Latin1(const std::string& Text) {
  std::vector<Keysym> Out;
  for (unsigned char C : Text) Out.push_back(C);
  return Out;
}

TEST(key_policy, layout_keys_and_capitals_type_through_shift) {
  FakeTime T;
  FakeInjector X(4, T);
  KeyPolicy P(X, T.Timing());
  for (unsigned char C : std::string("abAcE")) Type(P, C);
  EXPECT_EQ(X.Typed, Latin1("abAcE"));
  EXPECT_FALSE(P.HasBindings());
}

TEST(key_policy, characters_the_layout_lacks_share_spares_by_case_and_level) {
  FakeTime T;
  FakeInjector X(3, T);  // three spare codes: no fifth level, six pairs, some taken ahead
  KeyPolicy P(X, T.Timing());
  const std::string Text = "\xE9\xC9\xE8\xC8\xE0\xC0\xF9\xD9\xE9\xE0";  // é É è È à À ù Ù é à
  for (unsigned char C : Text) Type(P, C);
  EXPECT_EQ(X.Typed, Latin1(Text));
  EXPECT_EQ(T.Slept.count(), 0) << "four pairs fit without taking one back";
  EXPECT_TRUE(X.Overwritten.empty());
}

TEST(key_policy, a_spare_is_rebound_only_once_no_client_can_still_read_it) {
  FakeTime T;
  FakeInjector X(1, T);  // one spare code: two pairs
  KeyPolicy P(X, T.Timing());
  // Ten pairs cycling through two levels: each change of a level waits for
  // the grace since that level's last key, and nothing read is overwritten
  // before.
  std::string Text;
  for (int Round = 0; Round < 3; ++Round)
    for (unsigned char C = 0xE0; C < 0xEA; ++C) Text += static_cast<char>(C);
  for (unsigned char C : Text) {
    Type(P, C);
    T.Now += std::chrono::milliseconds(1);
  }
  EXPECT_EQ(X.Typed, Latin1(Text));
  EXPECT_GE(T.Slept, KeyPolicy::ClientGrace) << "it had to wait";
  EXPECT_TRUE(X.Overwritten.empty());
}

TEST(key_policy, the_letters_from_a_grave_to_y_diaeresis_fit_eighteen_spares) {
  FakeTime T;
  FakeInjector X(18, T);
  KeyPolicy P(X, T.Timing());
  std::string Text;
  for (int Round = 0; Round < 20; ++Round)
    for (int C = 0xC0; C <= 0xFF; ++C) Text += static_cast<char>(C);
  for (unsigned char C : Text) Type(P, C);
  EXPECT_EQ(X.Typed, Latin1(Text));
  EXPECT_EQ(T.Slept.count(), 0);
  EXPECT_TRUE(X.Overwritten.empty());
}

// The first character the layout lacks binds every Windows-1252 character
// the layout lacks in one change, handed over before its key goes down:
// typing them all then changes the map no more, and no key waits behind a
// change that a client could have missed. With 18 spares one becomes the
// fifth-level shift and the rest carry eight levels each.
TEST(key_policy, the_first_character_the_layout_lacks_binds_them_all_in_one_change) {
  FakeTime T;
  FakeInjector X(18, T, true);
  KeyPolicy P(X, T.Timing());
  std::string Text;
  for (int C = 0x80; C <= 0xFF; ++C)
    if (C != 0x81 && C != 0x8D && C != 0x8F && C != 0x90 && C != 0x9D) Text += static_cast<char>(C);
  Type(P, 0xE9);
  EXPECT_EQ(X.Changes, 1);
  EXPECT_EQ(X.PressesBeforeFlush, 0) << "a key went down behind a binding not yet handed over";
  ASSERT_NE(X.Level5Code, 0u);
  for (unsigned char C : Text) Type(P, C);
  EXPECT_EQ(X.Changes, 1) << "typing what was bound changed the map again";
  std::vector<Keysym> Want{0xE9};
  for (unsigned char C : Text) {
    Keysym S[2];
    CharKeysyms(C, S);
    Want.push_back(S[0]);
  }
  EXPECT_EQ(X.Typed, Want);
  EXPECT_EQ(T.Slept.count(), 0);
  EXPECT_TRUE(X.Overwritten.empty());
}

// Shift and the level shifts a run of characters shares go down once for the
// run: a character on an upper level costs its own two key events, as plain
// text does, and a key that needs another level gets them released first.
TEST(key_policy, a_run_of_characters_on_one_level_keeps_its_level_keys_down) {
  FakeTime T;
  FakeInjector X(18, T, true);
  KeyPolicy P(X, T.Timing());
  const std::string Run = "\xC0\xC1\xC2\xC3";  // À Á Â Ã: capitals, on the Shift level of their pairs
  Type(P, 0xE9);
  X.Log.clear();
  X.Typed.clear();
  for (unsigned char C : Run + "a") Type(P, C);
  P.Flush();
  EXPECT_EQ(X.Typed, Latin1(Run + "a"));
  EXPECT_EQ(std::count(X.Log.begin(), X.Log.end(), "+20"), 1) << "Shift went down once for the run";
  EXPECT_FALSE(X.Down[20]);
  EXPECT_FALSE(X.Down[21]);
}

// Another client loads a new layout mid-text: our bindings are gone with the
// old map. Every key after the policy took the change in is chosen against
// the new layout, and no key goes to a spare the new map does not bind.
TEST(key_policy, a_new_layout_is_taken_in_before_the_next_key_and_old_spares_are_not_used) {
  FakeTime T;
  FakeInjector X(18, T);
  KeyPolicy P(X, T.Timing());
  for (unsigned char C : std::string("a\xE9\xC0" "b")) Type(P, C);
  // The new layout swaps a and b, and wipes every spare.
  X.Keys[10] = {'b', 'B', 'b', 'B'};
  X.Keys[11] = {'a', 'A', 'a', 'A'};
  for (unsigned Code = 30; Code < 48; ++Code) X.Keys[Code] = {}, X.UsedAt[Code].clear();
  X.Level5Code = 0;
  X.Changed = true;
  X.Typed.clear();
  const std::size_t Before = X.Log.size();
  for (unsigned char C : std::string("ab\xE9\xC0\xFF")) Type(P, C);
  EXPECT_EQ(X.Typed, (std::vector<Keysym>{'a', 'b', 0xE9, 0xC0, 0xFF}));
  EXPECT_TRUE(X.Overwritten.empty());
  // Every press after the change went to a key that carried something.
  for (std::size_t i = Before; i < X.Log.size(); ++i)
    if (X.Log[i][0] == '+') {
      unsigned Code = static_cast<unsigned>(std::stoul(X.Log[i].substr(1)));
      EXPECT_NE(X.Keys[Code][0], NoKeysym) << "pressed " << Code << ", which the new layout left empty";
    }
}

// Any code point goes the way a Windows-1252 character does: the layout's key
// when it has one, else a spare bound to the character's keysym (the older
// named one where X has it), its other case on the Shift level.
TEST(key_policy, code_points_type_through_the_same_path_as_windows_1252) {
  FakeTime T;
  FakeInjector X(4, T);
  KeyPolicy P(X, T.Timing());
  EXPECT_EQ(P.VkKeyScanCodePoint(U'a'), P.VkKeyScan('a'));
  EXPECT_EQ(P.VkKeyScanCodePoint(U'\r'), P.VkKeyScan('\r'));
  EXPECT_EQ(P.VkKeyScanCodePoint(0x1C), P.VkKeyScan(0x1C));
  for (char32_t Bad : {char32_t{0}, char32_t{0x85}, char32_t{0xD800}, char32_t{0x110000}})
    EXPECT_EQ(P.VkKeyScanCodePoint(Bad), -1) << std::hex << unsigned(Bad);
  EXPECT_EQ(P.VkKeyScan(0x81), -1) << "unassigned in Windows-1252";

  struct Case {
    char32_t Cp;
    Keysym Typed;
  } Cases[] = {
      {0x20AC, 0x20AC},      // EuroSign
      {0x0160, 0x01A9},      // Scaron, capital: Shift on the key of scaron
      {0x0142, 0x01B3},      // lstroke, beyond Windows-1252
      {0x03A9, 0x07D9},      // Greek_OMEGA
      {0x2039, 0x01002039},  // no named keysym: the Unicode one
      {0x4E2D, 0x01004E2D},
  };
  for (const Case& C : Cases) {
    SHORT Key = P.VkKeyScanCodePoint(C.Cp);
    ASSERT_NE(Key, -1) << std::hex << unsigned(C.Cp);
    BYTE Vk = static_cast<BYTE>(Key & 0xFF);
    if (Key & 0x0100) P.KeyEvent(VK_SHIFT, true);
    P.KeyEvent(Vk, true);
    P.KeyEvent(Vk, false);
    if (Key & 0x0100) P.KeyEvent(VK_SHIFT, false);
  }
  std::vector<Keysym> Want;
  for (const Case& C : Cases) Want.push_back(C.Typed);
  EXPECT_EQ(X.Typed, Want);
  SHORT Lower = P.VkKeyScan(0x9A), Upper = P.VkKeyScan(0x8A);  // š and Š share a key
  EXPECT_EQ(Lower | 0x0100, Upper);
  EXPECT_TRUE(X.Overwritten.empty());
}

// More distinct characters than the spares hold (any code point can come
// with the utf-8 encoding): places go to other characters as the scan goes,
// never under a key a client may still read, and far enough apart that no
// character waits anything like the whole grace for one (the scan
// as a whole cannot go faster than the places age). Greek, Cyrillic and
// 32 signs make 88 pairs against 68 places beside the Windows-1252 batch;
// drawn at random and cycled, at 10,000 characters a second.
TEST(key_policy, beyond_the_spares_places_are_reused_without_a_long_wait) {
  std::vector<char32_t> Set;
  for (char32_t Cp = 0x391; Cp <= 0x3A9; ++Cp)
    if (Cp != 0x3A2) Set.push_back(Cp), Set.push_back(Cp + 0x20);
  for (char32_t Cp = 0x410; Cp <= 0x44F; ++Cp) Set.push_back(Cp);
  for (char32_t Cp = 0x2200; Cp <= 0x221F; ++Cp) Set.push_back(Cp);
  std::mt19937 Draw(25);
  std::uniform_int_distribution<std::size_t> Pick(0, Set.size() - 1);
  for (bool Cycled : {false, true}) {
    SCOPED_TRACE(Cycled ? "cycled" : "at random");
    FakeTime T;
    FakeInjector X(18, T, true);
    KeyPolicy P(X, T.Timing());
    const Clock::time_point Start = T.Now;
    std::vector<Keysym> Want;
    for (std::size_t i = 0; i < 3000; ++i) {
      char32_t Cp = Cycled ? Set[i % Set.size()] : Set[Pick(Draw)];
      TypeCodePoint(P, Cp);
      Keysym S[2];
      CodePointKeysyms(Cp, S);
      Want.push_back(S[0]);
      T.Now += std::chrono::microseconds(100);
    }
    EXPECT_EQ(X.Typed, Want);
    EXPECT_TRUE(X.Overwritten.empty());
    EXPECT_GT(T.Slept.count(), 0) << "places were reused";
    // Taking the pair least recently used at once waits out nearly the
    // whole grace each time every place has just been used.
    EXPECT_LT(T.Longest, KeyPolicy::ClientGrace * 3 / 4)
        << "scan took " << std::chrono::duration_cast<std::chrono::milliseconds>(T.Now - Start).count() << " ms";
  }
}

TEST(key_policy, restore_waits_until_the_whole_keyboard_is_quiet_with_no_key_down) {
  FakeTime T;
  FakeInjector X(3, T);
  KeyPolicy P(X, T.Timing());
  Type(P, 0xE9);
  ASSERT_TRUE(P.HasBindings());
  // Other keys keep coming long after the last é: a client behind on them
  // is behind on the é as well.
  for (int i = 0; i < 50; ++i) {
    T.Now += std::chrono::milliseconds(100);
    Type(P, 'a');
    P.RestoreIdle(T.Now);
  }
  EXPECT_TRUE(P.HasBindings()) << "restored while keys kept coming";
  P.KeyEvent(VK_SHIFT, true);
  T.Now += KeyPolicy::RestoreGrace * 2;
  EXPECT_TRUE(P.RestoreIdle(T.Now)) << "a key is down: later";
  EXPECT_TRUE(P.HasBindings());
  P.KeyEvent(VK_SHIFT, false);
  EXPECT_TRUE(P.RestoreIdle(T.Now)) << "the quiet begins at the release";
  T.Now += KeyPolicy::RestoreGrace;
  EXPECT_FALSE(P.RestoreIdle(T.Now));
  EXPECT_FALSE(P.HasBindings());
  EXPECT_EQ(X.Keys[30], (std::array<Keysym, BindLevels>{}));
  EXPECT_EQ(X.Typed.front(), Keysym{0xE9});
}

TEST(key_policy, release_all_lets_go_in_reverse_and_restores) {
  FakeTime T;
  FakeInjector X(3, T);
  KeyPolicy P(X, T.Timing());
  SHORT E = P.VkKeyScan(0xE9);
  P.KeyEvent(VK_SHIFT, true);
  P.KeyEvent('A', true);
  P.KeyEvent(static_cast<BYTE>(E), true);
  X.Log.clear();
  P.ReleaseAll(std::chrono::milliseconds(300));
  ASSERT_GE(X.Log.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(X.Log.begin(), X.Log.begin() + 3), (std::vector<std::string>{"-30", "-10", "-20"}));
  EXPECT_EQ(X.Log.back(), "|") << "the releases are handed over";
  EXPECT_FALSE(P.HasBindings());
  EXPECT_FALSE(P.AnyDown());
  EXPECT_LE(T.Slept.count(), 300);
}

TEST(key_policy, held_keys_are_lifted_and_pressed_again) {
  FakeTime T;
  FakeInjector X(3, T);
  KeyPolicy P(X, T.Timing());
  P.KeyEvent(VK_SHIFT, true);
  std::vector<BYTE> Held = P.LiftHeld();
  EXPECT_EQ(Held, std::vector<BYTE>{VK_SHIFT});
  EXPECT_FALSE(X.Down[20]);
  P.PressAgain(Held);
  EXPECT_TRUE(X.Down[20]);
  Type(P, 'a');
  EXPECT_EQ(X.Typed, Latin1("A"));
}

// A key after a pause goes at once; chords close behind it wait for the
// owner's flush (or the next chord after the pause), and nothing sent is
// left behind when a box comes up.
TEST(key_policy, chords_close_together_are_handed_over_together) {
  FakeTime T;
  FakeInjector X(3, T);
  KeyPolicy P(X, T.Timing());
  Type(P, 'a');
  EXPECT_EQ(X.Log.back(), "|") << "a key after a pause waits for nothing";
  EXPECT_FALSE(P.Unsent());
  X.Log.clear();
  Type(P, 'B');
  P.KeyEvent(VK_SHIFT, true);
  EXPECT_TRUE(P.Unsent());
  P.KeyEvent(VK_SHIFT, false);
  // Shift's release waits: the press right after it finds it still down.
  EXPECT_EQ(X.Log, (std::vector<std::string>{"+20", "+11", "-11"}));
  EXPECT_TRUE(P.Unsent()) << "the owner must flush these";
  P.Flush();
  EXPECT_EQ(X.Log, (std::vector<std::string>{"+20", "+11", "-11", "-20", "|"})) << "a hand-over sends it";
  EXPECT_FALSE(P.Unsent());
  T.Now += KeyPolicy::HandOverPause;
  X.Log.clear();
  Type(P, 'c');
  EXPECT_EQ(X.Log, (std::vector<std::string>{"+12", "-12", "|"}));
  // The end of the burst comes when the next scan may: it holds nothing back.
  T.Now += std::chrono::milliseconds(20);
  P.Quiet();
  T.Now += std::chrono::microseconds(500);
  X.Log.clear();
  Type(P, 'a');
  EXPECT_EQ(X.Log, (std::vector<std::string>{"+10", "-10", "|"}));

  X.Log.clear();
  Type(P, 'd');
  P.KeyEvent(VK_SHIFT, true);
  P.LiftHeld();
  EXPECT_EQ(X.Log.back(), "|") << "keys sent before a box must reach the window behind it first";
  EXPECT_FALSE(P.Unsent());
}

}  // namespace

// Key events the policy hands over for Text, typed as the sender does.
double EventsPerCharacter(KeyPolicy& P, FakeInjector& X, const std::string& Text) {
  X.Log.clear();
  for (unsigned char C : Text) Type(P, C);
  P.Flush();
  auto Events = std::count_if(X.Log.begin(), X.Log.end(), [](const std::string& S) { return S != "|"; });
  return static_cast<double>(Events) / static_cast<double>(Text.size());
}

// Every Windows-1252 character the layout lacks, cycled in code order, costs
// about the key events of plain mixed-case text: neighbouring characters (a
// language's accented letters, the quotes, the signs) share their level keys
// and Shift, which are held over a run. Pairing the signs two by two made
// every other one a Shift chord, a third more events in all.
TEST(key_policy, text_the_layout_lacks_costs_the_key_events_of_plain_text) {
  FakeTime T;
  FakeInjector X(18, T, true);
  KeyPolicy P(X, T.Timing());
  std::string Set;
  for (int C = 0x80; C <= 0xFF; ++C)
    if (C != 0x81 && C != 0x8D && C != 0x8F && C != 0x90 && C != 0x9D) Set += static_cast<char>(C);
  std::string Lacking, Plain;
  std::mt19937 Random(20261218);
  const std::string Letters = "abcdeABCDE";
  for (std::size_t i = 0; i < 12000; ++i) {
    Lacking += Set[i % Set.size()];
    Plain += Letters[Random() % Letters.size()];
  }
  const double LackingCost = EventsPerCharacter(P, X, Lacking);
  const double PlainCost = EventsPerCharacter(P, X, Plain);
  EXPECT_LE(LackingCost, PlainCost * 1.1) << "key events a character";
  EXPECT_EQ(X.Typed.size(), Lacking.size() + Plain.size());
}
