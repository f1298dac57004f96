// The key-sequence sender typing into a real window: a table of texts is
// typed into quorvane-keyrec on a private Xvfb under the US, French and
// German layouts by quorvane-keys-typer, which calls SendKeys from a reader
// thread as the program does.
#include <gtest/gtest.h>

#include "tests/e2e_keys/keys_table.h"
#include "tests/support/x11/x11_harness.h"

namespace {

using namespace keys_e2e;

class keys_end_to_end : public ::testing::TestWithParam<const char*> {};

TEST_P(keys_end_to_end, TableOfTextsTypesWhatAUserExpects) {
  PrivateXvfb Server;
  Server.SetLayout(GetParam());
  KeyRecorder Rec(Server, KEYREC_PATH);
  LineChild Typer(TYPER_PATH, Server.Env());

  std::size_t Sent = 0;
  ExpectTableTyped(Server, Rec, [&](const std::string& Text) {
    Typer.Send(Hex(Text));
    EXPECT_EQ(Typer.WaitAnswer(++Sent), "done 1");
    Typer.Send(Hex("{F12}"));
    Typer.WaitAnswer(++Sent);
  });
}

INSTANTIATE_TEST_SUITE_P(layouts, keys_end_to_end, ::testing::Values("us", "fr", "de"),
                         [](const auto& Info) { return std::string(Info.param); });

TEST(keys_end_to_end_box, MessageBoxHoldsTheSenderUntilAnswered) {
  PrivateXvfb Server;
  KeyRecorder Rec(Server, KEYREC_PATH);
  LineChild Typer(TYPER_PATH, Server.Env());

  Typer.Send(Hex("a{XYZ}b{F12}"));
  ASSERT_TRUE(WaitFor([&] { return Server.FindWindows("SendKeys").size() == 1; })) << "the box shows";
  // The recorder logs what it got on its own time; wait for it.
  EXPECT_TRUE(WaitFor([&] { return TypedText(Rec.Events()) == "a"; })) << Rec.Log();
  EXPECT_TRUE(Typer.Answers().empty()) << "the sender waits for the box";

  Server.Run("xdotool", {"key", "Return"});
  EXPECT_EQ(Typer.WaitAnswer(1), "done 1");
  EXPECT_TRUE(WaitFor([&] { return Server.FindWindows("SendKeys").empty(); }));
  // The box hands the focus back as it closes, so the rest of the same text
  // arrives where it started, with nothing lost.
  EXPECT_EQ(Render(Rec.EventsThrough("F12")), "ab<F12>") << Rec.Log();
  EXPECT_EQ(Server.Modifiers(), 0u);
}

}  // namespace
