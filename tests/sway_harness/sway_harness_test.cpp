// The Wayland harness against a known client: what wtype types reaches wev,
// and a layout switch reaches the seat.
#include <gtest/gtest.h>

#include "tests/support/sway/sway_harness.h"

TEST(sway_harness, WevRecordsWhatAVirtualKeyboardTypes) {
  SwaySession Session;
  WevRecorder Wev(Session);
  EXPECT_TRUE(Session.HasWindow("wev"));
  // wtype's first key can be lost while the compositor applies its keymap,
  // so the text is typed until a whole copy has arrived.
  ASSERT_TRUE(WaitFor([&] {
    RunToEnd("wtype", {"aé\tZ"}, Session.Env());
    return TypedText(Wev.Events()).find("aé\tZ") != std::string::npos;
  })) << Wev.Log();
  EXPECT_EQ(Wev.Modifiers(), 0u);
  Session.SetLayout("fr");
  EXPECT_NE(Session.Msg({"-t", "get_inputs"}).find("French"), std::string::npos);
}
