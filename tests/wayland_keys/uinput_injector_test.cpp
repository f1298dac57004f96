// The uinput injector without a uinput device (this machine's kernel has
// none): the layout comes from a real compositor's seat, and the events go to
// a recorder in place of the device. What a real device does with them is
// the kernel's and the compositor's part, not run here.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <functional>
#include <memory>

#include "platform/desktop/keyboard/desktop_key_injector.h"
#include "platform/desktop/keyboard/desktop_key_policy.h"
#include "platform/desktop/keyboard/virtual_keyboard/desktop_wayland_seat.h"
#include "tests/support/sway/sway_harness.h"
#include "tests/wayland_keys/scoped_env.h"

using UinputSink = std::function<void(unsigned Type, unsigned Code, int Value)>;
using UinputReady = std::function<bool()>;
std::unique_ptr<KeyInjector> MakeUinputKeyInjector(std::unique_ptr<WaylandSeat> Seat, UinputSink Sink,
                                                   UinputReady Ready = nullptr);
std::unique_ptr<KeyInjector> OpenUinputKeyInjector(std::string* Why);

namespace {

struct Event {
  unsigned Type, Code;
  int Value;
  bool operator==(const Event&) const = default;
};

unsigned CodeFor(const KeyLayout& Layout, Keysym Sym) {
  for (std::size_t i = 0; i < Layout.Keys.size(); ++i)
    if (Layout.Keys[i].Levels[0] == Sym) return Layout.MinCode + static_cast<unsigned>(i);
  return 0;
}

TEST(uinput_injector, KeysOfTheSeatLayoutBecomeKernelKeyEventsAndNothingStaysDown) {
  SwaySession Session;
  Session.SetLayout("fr");
  ScopedEnv Env(Session.Env());
  std::vector<Event> Events;
  auto K = MakeUinputKeyInjector(WaylandSeat::Connect(),
                                 [&](unsigned T, unsigned C, int V) { Events.push_back({T, C, V}); });
  ASSERT_TRUE(K);
  KeyLayout Layout;
  ASSERT_TRUE(K->Refresh(Layout));
  for (const KeyLayout::Key& Key : Layout.Keys) ASSERT_FALSE(Key.Free) << "uinput cannot bind keys";
  // On the French layout "a" is the key the kernel calls KEY_Q, and Shift
  // of the key KEY_1 types "1".
  unsigned A = CodeFor(Layout, XKB_KEY_a), Shift = CodeFor(Layout, XKB_KEY_Shift_L);
  ASSERT_EQ(A, KEY_Q + 8u);
  ASSERT_EQ(Layout.Keys[KEY_1 + 8 - Layout.MinCode].Levels[1], static_cast<Keysym>(XKB_KEY_1));
  K->Press(A);
  K->Release(A);
  K->Release(A);  // not down: nothing
  const Event Syn{EV_SYN, SYN_REPORT, 0};
  EXPECT_EQ(Events, (std::vector<Event>{{EV_KEY, KEY_Q, 1}, Syn, {EV_KEY, KEY_Q, 0}, Syn}));

  // Held when the injector goes: released, the last pressed first.
  Events.clear();
  K->Press(Shift);
  K->Press(A);
  K.reset();
  EXPECT_EQ(Events, (std::vector<Event>{{EV_KEY, KEY_LEFTSHIFT, 1}, Syn, {EV_KEY, KEY_Q, 1}, Syn,
                                        {EV_KEY, KEY_Q, 0}, Syn, {EV_KEY, KEY_LEFTSHIFT, 0}, Syn}));
}

// The first key waits until the device can be typed on (the compositor has
// taken it in), once; a wait that gives up still types.
TEST(uinput_injector, FirstKeyWaitsOnceUntilTheDeviceIsReady) {
  SwaySession Session;
  ScopedEnv Env(Session.Env());
  std::vector<Event> Events;
  std::vector<std::size_t> WrittenWhenAsked;
  auto K = MakeUinputKeyInjector(
      WaylandSeat::Connect(), [&](unsigned T, unsigned C, int V) { Events.push_back({T, C, V}); },
      [&] {
        WrittenWhenAsked.push_back(Events.size());
        return false;
      });
  ASSERT_TRUE(K);
  K->Press(KEY_A + 8);
  K->Release(KEY_A + 8);
  K->Press(KEY_B + 8);
  K->Release(KEY_B + 8);
  EXPECT_EQ(WrittenWhenAsked, std::vector<std::size_t>{0});
  EXPECT_EQ(Events.size(), 8u);
}

// Types Ch under Layout through the key policy over a fresh uinput
// injector, as SendChord does (Shift around the key when its code asks for
// it), and returns the key events written; Scan is what VkKeyScanA answered,
// and nothing is typed when that is no key.
std::vector<Event> TypeThroughUinput(SwaySession& Session, const char* Layout, char Ch, SHORT& Scan) {
  Session.SetLayout(Layout);
  std::vector<Event> Events;
  auto K = MakeUinputKeyInjector(WaylandSeat::Connect(), [&](unsigned T, unsigned Code, int V) {
    if (T == EV_KEY) Events.push_back({T, Code, V});
  });
  if (!K) {
    ADD_FAILURE() << "no uinput injector";
    return {};
  }
  KeyPolicy Policy(*K);
  Scan = Policy.VkKeyScan(static_cast<unsigned char>(Ch));
  if (Scan == static_cast<SHORT>(0xFFFF)) return Events;
  const BYTE Vk = static_cast<BYTE>(Scan & 0xFF);
  if (Scan & 0x0100) Policy.KeyEvent(VK_SHIFT, true);
  Policy.KeyEvent(Vk, true);
  Policy.KeyEvent(Vk, false);
  if (Scan & 0x0100) Policy.KeyEvent(VK_SHIFT, false);
  return Events;
}

// The key policy over the uinput injector: characters and named keys resolve
// to the kernel key codes and modifiers of the seat's layout, and a
// character that layout lacks has no key (the sender then shows its
// "Invalid KeyName" box).
TEST(uinput_injector, CharactersResolveToTheLayoutsKeysAndModifiers) {
  SwaySession Session;
  ScopedEnv Env(Session.Env());
  struct Case {
    const char* Layout;
    char Ch;
    SHORT Scan;                   // what VkKeyScanA answers
    std::vector<Event> Expected;  // what typing it writes, without the reports
  };
  const Event ShiftDown{EV_KEY, KEY_LEFTSHIFT, 1}, ShiftUp{EV_KEY, KEY_LEFTSHIFT, 0};
  const std::vector<Case> Cases = {
      {"us", 'a', 'A', {{EV_KEY, KEY_A, 1}, {EV_KEY, KEY_A, 0}}},
      {"us", 'A', 0x0141, {ShiftDown, {EV_KEY, KEY_A, 1}, {EV_KEY, KEY_A, 0}, ShiftUp}},
      {"us", '\xE9', -1, {}},  // é: no key on a US keyboard
      {"fr", 'a', 'A', {{EV_KEY, KEY_Q, 1}, {EV_KEY, KEY_Q, 0}}},
      {"fr", '1', 0x0131, {ShiftDown, {EV_KEY, KEY_1, 1}, {EV_KEY, KEY_1, 0}, ShiftUp}},
      {"fr", '\xE9', -2, {{EV_KEY, KEY_2, 1}, {EV_KEY, KEY_2, 0}}},  // é: the "2" key, unshifted
      {"de", 'z', 'Z', {{EV_KEY, KEY_Y, 1}, {EV_KEY, KEY_Y, 0}}},
      {"de", '\xF1', -1, {}},  // ñ: nowhere on a German keyboard
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Layout) + " " + std::to_string(static_cast<unsigned char>(C.Ch)));
    SHORT Scan = 0;
    std::vector<Event> Events = TypeThroughUinput(Session, C.Layout, C.Ch, Scan);
    if (C.Scan == -1) {
      EXPECT_EQ(Scan, static_cast<SHORT>(0xFFFF));
      continue;
    }
    ASSERT_NE(Scan, static_cast<SHORT>(0xFFFF));
    if (C.Scan != -2) {
      EXPECT_EQ(Scan, C.Scan);
    }
    EXPECT_EQ(Events, C.Expected);
  }
}

// The compositor maps a uinput keyboard's keys with the user's layout, not
// with the keymap of the last keyboard that typed: another program typing
// through a virtual keyboard of its own with a one-key keymap changes
// nothing, and "z" stays on the German keyboard's KEY_Y.
TEST(uinput_injector, AnotherProgramsKeyboardIsNotTheUsersLayout) {
  SwaySession Session;
  Session.SetLayout("de");
  ScopedEnv Env(Session.Env());
  std::vector<Event> Events;
  auto K = MakeUinputKeyInjector(WaylandSeat::Connect(), [&](unsigned T, unsigned C, int V) {
    if (T == EV_KEY && V == 1) Events.push_back({T, C, V});
  });
  ASSERT_TRUE(K);
  KeyPolicy Policy(*K);
  auto Type = [&](unsigned char Ch) {
    SHORT Scan = Policy.VkKeyScan(Ch);
    if (Scan == static_cast<SHORT>(0xFFFF)) return false;
    Policy.KeyEvent(static_cast<BYTE>(Scan & 0xFF), true);
    Policy.KeyEvent(static_cast<BYTE>(Scan & 0xFF), false);
    return true;
  };
  ASSERT_TRUE(Type('z'));
  Session.TypeOnOwnKeyboard();
  ASSERT_TRUE(Type('z')) << "no key for z after the other keyboard typed";
  ASSERT_TRUE(Type('\xE4'));  // ä, a key of its own on a German keyboard
  EXPECT_EQ(Events, (std::vector<Event>{{EV_KEY, KEY_Y, 1}, {EV_KEY, KEY_Y, 1}, {EV_KEY, KEY_APOSTROPHE, 1}}));
}

// Characters a layout has only on a key's third level (AltGr) or behind a
// dead key: the virtual key VkKeyScan answers carries the whole sequence, so
// the sender's chord has no Shift of its own, and the events are those a
// user's fingers make. A character that neither reaches still has no key.
TEST(uinput_injector, ThirdLevelAndDeadKeysTypeWhatTheLayoutOffers) {
  SwaySession Session;
  auto Vars = Session.Env();
  Vars["LC_ALL"] = "C.UTF-8";  // the compose table the dead keys are found in
  ScopedEnv Env(Vars);
  const Event AltGrDown{EV_KEY, KEY_RIGHTALT, 1}, AltGrUp{EV_KEY, KEY_RIGHTALT, 0};
  const Event ShiftDown{EV_KEY, KEY_LEFTSHIFT, 1}, ShiftUp{EV_KEY, KEY_LEFTSHIFT, 0};
  auto Tap = [](unsigned Code) { return std::vector<Event>{{EV_KEY, Code, 1}, {EV_KEY, Code, 0}}; };
  auto With = [](std::vector<Event> Around, const std::vector<Event>& Inner) {
    Around.insert(Around.begin() + static_cast<std::ptrdiff_t>(Around.size() / 2), Inner.begin(), Inner.end());
    return Around;
  };
  auto Join = [](std::vector<Event> A, const std::vector<Event>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  };
  struct Case {
    const char* Layout;
    char Ch;
    std::vector<Event> Expected;  // empty: no key
  };
  const std::vector<Case> Cases = {
      {"de", '@', With({AltGrDown, AltGrUp}, Tap(KEY_Q))},
      {"de", '\x80', With({AltGrDown, AltGrUp}, Tap(KEY_E))},  // the euro sign
      {"de", '{', With({AltGrDown, AltGrUp}, Tap(KEY_7))},
      {"de", '\\', With({AltGrDown, AltGrUp}, Tap(KEY_MINUS))},
      {"de", '|', With({AltGrDown, AltGrUp}, Tap(KEY_102ND))},
      {"fr", '@', With({AltGrDown, AltGrUp}, Tap(KEY_0))},
      {"fr", '\x80', With({AltGrDown, AltGrUp}, Tap(KEY_E))},
      // é on German: the acute dead key, then e; É: the same with Shift on E.
      {"de", '\xE9', Join(Tap(KEY_EQUAL), Tap(KEY_E))},
      {"de", '\xC9', Join(Tap(KEY_EQUAL), With({ShiftDown, ShiftUp}, Tap(KEY_E)))},
      // ã on Brazilian: the tilde dead key, then a.
      {"br", '\xE3', Join(Tap(KEY_APOSTROPHE), Tap(KEY_A))},
      {"de", '\xF1', {}},  // ñ: no level and no dead key of German reaches it
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Layout) + " " + std::to_string(static_cast<unsigned char>(C.Ch)));
    SHORT Scan = 0;
    std::vector<Event> Events = TypeThroughUinput(Session, C.Layout, C.Ch, Scan);
    if (C.Expected.empty()) {
      EXPECT_EQ(Scan, static_cast<SHORT>(0xFFFF));
      continue;
    }
    ASSERT_NE(Scan, static_cast<SHORT>(0xFFFF));
    EXPECT_EQ(Scan & 0xFF00, 0) << "the sequence holds its own modifiers";
    EXPECT_EQ(Events, C.Expected);
  }
}

TEST(uinput_injector, SaysWhyWhenUinputCannotBeOpened) {
  if (access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "this machine has a writable /dev/uinput";
  SwaySession Session;
  ScopedEnv Env(Session.Env());
  std::string Why;
  EXPECT_FALSE(OpenUinputKeyInjector(&Why));
  EXPECT_NE(Why.find("cannot open /dev/uinput"), std::string::npos) << Why;
  EXPECT_TRUE(Why.find("modprobe uinput") != std::string::npos || Why.find("udev rule") != std::string::npos) << Why;
}

}  // namespace
