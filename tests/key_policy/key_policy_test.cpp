// The key policy against a fake window system: which key codes and levels it
// presses, and above all that a spare key code a client may still read is
// never given other keysyms.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/keyboard/desktop_key_injector.h"
#include "platform/desktop/keyboard/desktop_key_policy.h"

namespace {

using Clock = KeyPolicy::Clock;

constexpr Keysym ShiftL = 0xFFE1, Level3 = 0xFE03;

// A clock that moves only when told to, or when the policy sleeps.
struct FakeTime {
  Clock::time_point Now = Clock::time_point{} + std::chrono::hours(1);
  std::chrono::milliseconds Slept{0};
  KeyPolicy::Timing Timing() {
    return {[this] { return Now; }, [this](Clock::time_point Until) {
              Slept += std::chrono::duration_cast<std::chrono::milliseconds>(Until - Now);
              Now = Until;
            }};
  }
};

// A small layout: a..e on codes 10..14 with their capitals, Shift_L on 20,
// the third-level shift on 21, codes 30..(30+Free-1) free. Records presses
// and the keysyms each code carried at each press.
class FakeInjector final : public KeyInjector {
 public:
  FakeInjector(int FreeCodes, const FakeTime& Time) : Time(Time) {
    for (int i = 0; i < 5; ++i) Keys[10 + i] = {Keysym('a' + i), Keysym('A' + i), Keysym('a' + i), Keysym('A' + i)};
    Keys[20] = {ShiftL, ShiftL, ShiftL, ShiftL};
    Keys[21] = {Level3, Level3, Level3, Level3};
    for (int i = 0; i < FreeCodes; ++i) Keys[30 + static_cast<unsigned>(i)] = {};
  }

  bool Refresh(KeyLayout& Layout) override {
    if (!Changed) return false;
    Changed = false;
    Layout.MinCode = 8;
    Layout.Keys.assign(60, KeyLayout::Key{});
    for (unsigned Code = 8; Code < 68; ++Code) {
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
  int BindableLevels() const override { return 4; }
  void Bind(unsigned Code, std::span<const Keysym> Levels) override {
    std::array<Keysym, 4> New{};
    for (std::size_t l = 0; l < 4; ++l) New[l] = Levels.empty() ? NoKeysym : Levels[std::min(l, Levels.size() - 1)];
    if (Levels.size() == 2) New[2] = New[0], New[3] = New[1];
    // Keysyms a slow client may still read for an earlier press must not
    // change under it.
    for (std::size_t l = 0; l < 4; ++l) {
      auto Used = UsedAt[Code].find(l);
      if (Keys[Code][l] != New[l] && Used != UsedAt[Code].end() && Time.Now - Used->second < KeyPolicy::ClientGrace)
        Overwritten.push_back(Code);
    }
    Keys[Code] = New;
    if (Levels.empty()) UsedAt[Code].clear();
    Changed = true;
  }
  void Press(unsigned Code) override {
    Down[Code] = true;
    Log.push_back("+" + std::to_string(Code));
    int Level = (Down[20] ? 1 : 0) + (Down[21] ? 2 : 0);
    Keysym S = Keys[Code][static_cast<std::size_t>(Level)];
    if (Code != 20 && Code != 21) {
      Typed.push_back(S);
      UsedAt[Code][static_cast<std::size_t>(Level)] = Time.Now;
    }
  }
  void Release(unsigned Code) override {
    Down[Code] = false;
    Log.push_back("-" + std::to_string(Code));
  }
  void Flush() override { Log.push_back("|"); }
  std::optional<bool> ModifierDown(KeyModifier) override { return Down[20]; }
  std::optional<Toggles> ReadToggles() override { return Toggles{}; }

  std::map<unsigned, std::array<Keysym, 4>> Keys;
  std::map<unsigned, bool> Down;
  const FakeTime& Time;
  std::map<unsigned, std::map<std::size_t, Clock::time_point>> UsedAt;  // when each level was last typed
  std::vector<std::string> Log;
  std::vector<Keysym> Typed;
  std::vector<unsigned> Overwritten;
  bool Changed = true;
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
  FakeInjector X(2, T);  // two spare codes: four pairs of cases
  KeyPolicy P(X, T.Timing());
  const std::string Text = "\xE9\xC9\xE8\xC8\xE0\xC0\xF9\xD9\xE9\xE0";  // é É è È à À ù Ù é à
  for (unsigned char C : Text) Type(P, C);
  EXPECT_EQ(X.Typed, Latin1(Text));
  EXPECT_EQ(T.Slept.count(), 0) << "four pairs fit on two spares without taking one back";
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
  EXPECT_EQ(X.Keys[30], (std::array<Keysym, 4>{}));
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
  EXPECT_EQ(X.Log, (std::vector<std::string>{"+20", "+11", "-11", "-20", "+20", "-20"}));
  EXPECT_TRUE(P.Unsent()) << "the owner must flush these";
  P.Flush();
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
