// Which two strokes a layout's dead keys type a character with, found in
// the compose table of a locale: a small layout made by hand, so the cases
// show what is preferred and what is not reached.
#include "platform/desktop/keyboard/dead_keys/desktop_dead_keys.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <optional>

namespace {

// Codes 8.. carry: 8 dead_acute (plain) with dead_grave (Shift); 9 e / E;
// 10 a / A; 11 dead_tilde on the third level only; 12 n / N; 13 eacute, so
// é is not needed through a dead key but É is.
KeyLayout SmallLayout() {
  KeyLayout L;
  L.MinCode = 8;
  L.Keys.resize(6);
  L.Keys[0].Levels[0] = XKB_KEY_dead_acute;
  L.Keys[0].Levels[1] = XKB_KEY_dead_grave;
  L.Keys[1].Levels[0] = XKB_KEY_e;
  L.Keys[1].Levels[1] = XKB_KEY_E;
  L.Keys[2].Levels[0] = XKB_KEY_a;
  L.Keys[2].Levels[1] = XKB_KEY_A;
  L.Keys[3].Levels[0] = XKB_KEY_x;
  L.Keys[3].Levels[2] = XKB_KEY_dead_tilde;
  L.Keys[4].Levels[0] = XKB_KEY_n;
  L.Keys[4].Levels[1] = XKB_KEY_N;
  L.Keys[5].Levels[0] = XKB_KEY_eacute;
  return L;
}

TEST(dead_keys, CharactersBehindADeadKeyAreFoundWithTheirStrokes) {
  DeadKeys Keys("C.UTF-8");
  Keys.Learn(SmallLayout(), KeyLevels);
  struct Case {
    Keysym Sym;
    std::optional<DeadKeySequence> Expected;
  };
  const Case Cases[] = {
      {XKB_KEY_eacute, DeadKeySequence{{8, 0}, {9, 0}}},    // also on key 13, but found either way
      {XKB_KEY_Eacute, DeadKeySequence{{8, 0}, {9, 1}}},    // Shift on the base key only
      {XKB_KEY_agrave, DeadKeySequence{{8, 1}, {10, 0}}},   // the dead key's shifted level
      {XKB_KEY_ntilde, DeadKeySequence{{11, 2}, {12, 0}}},  // a dead key on the third level
      {0x10000E9, DeadKeySequence{{8, 0}, {9, 0}}},         // é as a Unicode keysym
      {XKB_KEY_ccedilla, std::nullopt},                     // no cedilla dead key here
      {XKB_KEY_a, std::nullopt},                            // typed without one
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Sym);
    std::optional<DeadKeySequence> Got = Keys.Find(C.Sym);
    ASSERT_EQ(Got.has_value(), C.Expected.has_value());
    if (!Got) continue;
    EXPECT_EQ(Got->Dead, C.Expected->Dead);
    EXPECT_EQ(Got->Base, C.Expected->Base);
  }
}

TEST(dead_keys, LevelsBeyondThoseGivenAreNotUsedAndLearningAgainForgets) {
  DeadKeys Keys("C.UTF-8");
  Keys.Learn(SmallLayout(), 2);  // no third-level shift
  EXPECT_FALSE(Keys.Find(XKB_KEY_ntilde));
  EXPECT_TRUE(Keys.Find(XKB_KEY_Eacute));
  Keys.Learn(KeyLayout{}, KeyLevels);
  EXPECT_FALSE(Keys.Find(XKB_KEY_Eacute));
}

}  // namespace
