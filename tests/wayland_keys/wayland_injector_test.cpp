// The virtual keyboard injector in a headless sway, typing into wev: the
// seat's layout, spare key codes bound by keymap uploads, the modifier state
// it must send itself, and nothing left down when it goes away.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <memory>

#include "platform/desktop/keyboard/desktop_key_injector.h"
#include "tests/support/sway/sway_harness.h"
#include "tests/wayland_keys/scoped_env.h"

std::unique_ptr<KeyInjector> OpenWaylandKeyInjector();

namespace {

unsigned CodeFor(const KeyLayout& Layout, Keysym Sym, int Level = 0) {
  for (std::size_t i = 0; i < Layout.Keys.size(); ++i)
    if (Layout.Keys[i].Levels[Level] == Sym) return Layout.MinCode + static_cast<unsigned>(i);
  return 0;
}

std::vector<unsigned> FreeCodes(const KeyLayout& Layout) {
  std::vector<unsigned> Out;
  for (std::size_t i = 0; i < Layout.Keys.size(); ++i)
    if (Layout.Keys[i].Free) Out.push_back(Layout.MinCode + static_cast<unsigned>(i));
  return Out;
}

void Tap(KeyInjector& K, unsigned Code) {
  K.Press(Code);
  K.Release(Code);
}

class wayland_injector : public ::testing::Test {
 protected:
  SwaySession Session;
  WevRecorder Wev{Session};
  ScopedEnv Env{Session.Env()};
};

TEST_F(wayland_injector, TypesTheSeatLayoutWithShiftAndSpareCodesWithNoKeyLost) {
  std::unique_ptr<KeyInjector> K = OpenWaylandKeyInjector();
  ASSERT_TRUE(K);
  KeyLayout Layout;
  ASSERT_TRUE(K->Refresh(Layout));
  EXPECT_FALSE(K->Refresh(Layout)) << "nothing changed";
  unsigned A = CodeFor(Layout, XKB_KEY_a), Shift = CodeFor(Layout, XKB_KEY_Shift_L),
           F12 = CodeFor(Layout, XKB_KEY_F12);
  ASSERT_TRUE(A && Shift && F12);
  std::vector<unsigned> Free = FreeCodes(Layout);
  ASSERT_GE(Free.size(), 8u);

  // A plain key, then Shift held by its key alone (the modifier state goes
  // through the protocol's own request), then a spare code typed right after
  // its upload, several times over: the first key after an upload must not
  // be lost.
  Tap(*K, A);
  K->Press(Shift);
  Tap(*K, A);
  K->Release(Shift);
  const Keysym Accented[] = {XKB_KEY_eacute, XKB_KEY_agrave, XKB_KEY_ccedilla, XKB_KEY_udiaeresis,
                             XKB_KEY_EuroSign, XKB_KEY_ssharp, XKB_KEY_Ecircumflex, XKB_KEY_oslash};
  for (std::size_t i = 0; i < std::size(Accented); ++i) {
    Keysym Pair[2] = {Accented[i], Accented[i]};
    K->Bind(Free[i % 2], Pair);  // two codes, rebound in turn
    K->Flush();
    Tap(*K, Free[i % 2]);
  }
  Tap(*K, F12);
  K->Flush();
  std::vector<KeyRecord> Events = Wev.EventsThrough("F12");
  EXPECT_EQ(TypedText(Events), "aAéàçü€ßÊø") << Wev.Log();
  EXPECT_TRUE(KeysLeftDown(Events).empty());
  EXPECT_EQ(Wev.Modifiers(), 0u);
  // The compositor sends our uploads back as the seat's keymap once we type:
  // that is not a change of the user's layout.
  EXPECT_FALSE(K->Refresh(Layout));
}

TEST_F(wayland_injector, FollowsALayoutChangeAndReleasesWhatItHoldsWhenItGoes) {
  std::unique_ptr<KeyInjector> K = OpenWaylandKeyInjector();
  ASSERT_TRUE(K);
  KeyLayout Us, Fr;
  ASSERT_TRUE(K->Refresh(Us));
  Session.SetLayout("fr");
  ASSERT_TRUE(WaitFor([&] { return K->Refresh(Fr); }));
  unsigned A = CodeFor(Fr, XKB_KEY_a), Shift = CodeFor(Fr, XKB_KEY_Shift_L);
  EXPECT_NE(A, CodeFor(Us, XKB_KEY_a)) << "a moves to the AZERTY place";
  Tap(*K, A);
  Tap(*K, CodeFor(Fr, XKB_KEY_F12));
  K->Flush();
  EXPECT_EQ(TypedText(Wev.EventsThrough("F12")), "a") << Wev.Log();

  // Shift and a key held down when the injector goes away (a quit in the
  // middle of a chord).
  K->Press(Shift);
  K->Press(A);
  K->Flush();
  ASSERT_TRUE(WaitFor([&] { return Wev.Modifiers() != 0; })) << Wev.Log();
  K.reset();
  ASSERT_TRUE(WaitFor([&] { return KeysLeftDown(Wev.Events()).empty() && Wev.Modifiers() == 0; })) << Wev.Log();
}

}  // namespace
