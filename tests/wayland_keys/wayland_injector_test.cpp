// The virtual keyboard injector in a headless sway, typing into wev: the
// seat's layout, spare key codes bound by keymap uploads, the modifier state
// it must send itself, and nothing left down when it goes away.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <memory>
#include <set>

#include "platform/desktop/keyboard/desktop_key_injector.h"
#include "platform/desktop/keyboard/desktop_key_policy.h"
#include "platform/desktop/keyboard/desktop_keysyms.h"
#include "tests/support/sway/sway_harness.h"
#include "tests/wayland_keys/scoped_env.h"

std::unique_ptr<KeyInjector> OpenWaylandKeyInjector(std::string* Why = nullptr);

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

// Types Text as the sender's chords do, then F12 to mark its end; false when
// a character has no key (the sender would show its "Invalid KeyName" box).
bool TypeScan(KeyPolicy& P, const std::string& Text) {
  for (unsigned char Ch : Text) {
    SHORT Scan = P.VkKeyScan(Ch);
    if (Scan == static_cast<SHORT>(0xFFFF)) return false;
    BYTE Vk = static_cast<BYTE>(Scan & 0xFF);
    bool Shift = (Scan & 0x0100) != 0;
    if (Shift) P.KeyEvent(VK_SHIFT, true);
    P.KeyEvent(Vk, true);
    P.KeyEvent(Vk, false);
    if (Shift) P.KeyEvent(VK_SHIFT, false);
  }
  P.KeyEvent(VK_F12, true);
  P.KeyEvent(VK_F12, false);
  P.Flush();
  return true;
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

// Every printable Windows-1252 character, and their UTF-8 form.
std::pair<std::string, std::string> EveryPrintableCharacter() {
  std::string Cp1252, Utf8;
  for (unsigned Ch = 0x20; Ch <= 0xFF; ++Ch) {
    Keysym Syms[2];
    std::size_t N = CharKeysyms(static_cast<unsigned char>(Ch), Syms);
    if (Ch == 0x7F || N == 0) continue;
    unsigned U = (Syms[N - 1] & 0x01000000) ? Syms[N - 1] & 0xFFFFFF : Ch;
    Cp1252 += static_cast<char>(Ch);
    if (U < 0x80) {
      Utf8 += static_cast<char>(U);
    } else if (U < 0x800) {
      Utf8 += static_cast<char>(0xC0 | (U >> 6));
      Utf8 += static_cast<char>(0x80 | (U & 0x3F));
    } else {
      Utf8 += static_cast<char>(0xE0 | (U >> 12));
      Utf8 += static_cast<char>(0x80 | ((U >> 6) & 0x3F));
      Utf8 += static_cast<char>(0x80 | (U & 0x3F));
    }
  }
  return {Cp1252, Utf8};
}

// Each keymap change makes the compositor and every window compile a
// keymap: the one uploaded when the layout was taken in holds every
// printable Windows-1252 character, so typing them all, twice over, under
// each layout sends no keymap but the layout's own and that one (the seat
// sends ours when our keyboard becomes its keyboard, and may send either
// again). The policy's batch of spares for the characters the layout lacks,
// bound at the first of them, takes the pairs that keymap carries, so it
// costs no upload either.
TEST_F(wayland_injector, EveryWindows1252CharacterTypesWithoutAKeymapChange) {
  auto [Text, Utf8] = EveryPrintableCharacter();
  int Marks = 0;
  std::string Typed;
  for (const char* Layout : {"us", "fr", "de"}) {
    SCOPED_TRACE(Layout);
    Session.SetLayout(Layout);
    // From the layout's own keymap on: the seat keyboard logs in order.
    std::size_t From = Session.KeymapsSent() - 1;
    std::unique_ptr<KeyInjector> K = OpenWaylandKeyInjector();
    ASSERT_TRUE(K);
    KeyPolicy Policy(*K);
    ASSERT_TRUE(TypeScan(Policy, "a" + Text + Text));
    Typed += "a" + Utf8 + Utf8;
    std::vector<KeyRecord> Events = Wev.EventsThrough("F12", ++Marks);
    EXPECT_EQ(TypedText(Events), Typed);
    EXPECT_TRUE(KeysLeftDown(Events).empty());
    std::vector<std::string> Keymaps = Session.Keymaps();
    std::set<std::string> Distinct(Keymaps.begin() + static_cast<std::ptrdiff_t>(From), Keymaps.end());
    EXPECT_LE(Distinct.size(), 2u) << ReadWholeFile(Session.Folder() + "/seat-keyboard.log");
  }
}

// Another program typing through a keyboard of its own (wtype, an on-screen
// keyboard) makes the seat send that keyboard's keymap, here one key: that
// is not the user's layout, and the next scan is typed as the first was,
// with the German layout's keys.
TEST_F(wayland_injector, AnotherProgramsKeyboardBetweenTwoScansChangesNothing) {
  Session.SetLayout("de");
  std::unique_ptr<KeyInjector> K = OpenWaylandKeyInjector();
  ASSERT_TRUE(K);
  KeyPolicy Policy(*K);
  const std::string Scan1 = "alpha-Zz\xE4\xDF@", Scan2 = "beta-Yy\xFF\x80{";
  const std::string Utf1 = "alpha-Zzäß@", Utf2 = "beta-Yyÿ€{";
  ASSERT_TRUE(TypeScan(Policy, Scan1));
  ASSERT_EQ(TypedText(Wev.EventsThrough("F12")), Utf1) << Wev.Log();
  Session.TypeOnOwnKeyboard();
  ASSERT_FALSE(Wev.EventsThrough("Escape").empty());
  ASSERT_TRUE(TypeScan(Policy, Scan2)) << "a character had no key after the other keyboard typed";
  std::vector<KeyRecord> Events = Wev.EventsThrough("F12", 2);
  std::erase_if(Events, [](const KeyRecord& E) { return E.Keysym == "Escape"; });
  EXPECT_EQ(TypedText(Events), Utf1 + Utf2) << Wev.Log();
  // "z" stays on the key the kernel calls KEY_Y, as on a German keyboard.
  for (const KeyRecord& E : Events)
    if (E.Keysym == "z") {
      EXPECT_EQ(E.Keycode, 21u + 8);
    }
  EXPECT_TRUE(KeysLeftDown(Events).empty());
  EXPECT_EQ(Wev.Modifiers(), 0u);
}

}  // namespace
