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

#include "platform/desktop/desktop_key_injector.h"
#include "platform/desktop/desktop_wayland_seat.h"
#include "tests/sway_harness/sway_harness.h"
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

TEST(UinputInjector, KeysOfTheSeatLayoutBecomeKernelKeyEventsAndNothingStaysDown) {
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

TEST(UinputInjector, SaysWhyWhenUinputCannotBeOpened) {
  if (access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "this machine has a writable /dev/uinput";
  SwaySession Session;
  ScopedEnv Env(Session.Env());
  std::string Why;
  EXPECT_FALSE(OpenUinputKeyInjector(&Why));
  EXPECT_NE(Why.find("cannot open /dev/uinput"), std::string::npos) << Why;
  EXPECT_TRUE(Why.find("modprobe uinput") != std::string::npos || Why.find("udev rule") != std::string::npos) << Why;
}

}  // namespace
