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
std::unique_ptr<KeyInjector> MakeUinputKeyInjector(std::unique_ptr<WaylandSeat> Seat, UinputSink Sink);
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
    Session.SetLayout(C.Layout);
    std::vector<Event> Events;
    auto K = MakeUinputKeyInjector(WaylandSeat::Connect(), [&](unsigned T, unsigned Code, int V) {
      if (T == EV_KEY) Events.push_back({T, Code, V});
    });
    ASSERT_TRUE(K);
    KeyPolicy Policy(*K);
    SHORT Scan = Policy.VkKeyScan(static_cast<unsigned char>(C.Ch));
    if (C.Scan == -1) {
      EXPECT_EQ(Scan, static_cast<SHORT>(0xFFFF));
      continue;
    }
    ASSERT_NE(Scan, static_cast<SHORT>(0xFFFF));
    if (C.Scan != -2) {
      EXPECT_EQ(Scan, C.Scan);
    }
    // What SendChord does with that key code.
    BYTE Vk = static_cast<BYTE>(Scan & 0xFF);
    if (Scan & 0x0100) Policy.KeyEvent(VK_SHIFT, true);
    Policy.KeyEvent(Vk, true);
    Policy.KeyEvent(Vk, false);
    if (Scan & 0x0100) Policy.KeyEvent(VK_SHIFT, false);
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
