// The key-sequence sender typing into a real window: a table of texts is
// typed into quorvane-keyrec on a private Xvfb under the US, French and
// German layouts, and what the window received is compared with what a user
// would expect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "tests/x11_harness/x11_harness.h"

namespace {

// Modifier bits of an X key event's state.
constexpr unsigned ControlMask = 1u << 2;
constexpr unsigned Mod1Mask = 1u << 3;

struct TextCase {
  const char* What;
  std::string Text;      // Windows-1252, as received from the port
  std::string Expected;  // what the window gets, rendered by Render()
};

// What a window received, one item per key press other than modifiers: the
// text the press typed, or <keysym> for keys that type nothing, and
// <C-keysym>, <A-keysym> for presses with Ctrl or Alt held.
std::string Render(const std::vector<KeyRecord>& Events) {
  static const std::vector<std::string> Modifiers = {"Shift_L", "Shift_R", "Control_L", "Control_R",
                                                     "Alt_L",   "Alt_R",   "Meta_L",    "Meta_R"};
  std::string Out;
  for (const KeyRecord& R : Events) {
    if (!R.Press || std::find(Modifiers.begin(), Modifiers.end(), R.Keysym) != Modifiers.end()) continue;
    if (R.State & (ControlMask | Mod1Mask)) {
      Out += "<";
      if (R.State & ControlMask) Out += "C-";
      if (R.State & Mod1Mask) Out += "A-";
      Out += R.Keysym + ">";
    } else if (!R.Text.empty()) {
      Out += R.Text;
    } else {
      Out += "<" + R.Keysym + ">";
    }
  }
  return Out;
}

std::string Hex(const std::string& Bytes) {
  std::string Out;
  char Buf[3];
  for (unsigned char C : Bytes) {
    std::snprintf(Buf, sizeof Buf, "%02X", C);
    Out += Buf;
  }
  return Out;
}

std::string PrintableAscii() {
  std::string Out;
  for (char C = 0x20; C < 0x7F; ++C)
    if (std::string("+^%()~{}").find(C) == std::string::npos) Out += C;
  return Out;
}

// Every printable Windows-1252 character above 0x7F.
std::string HighCharacters() {
  std::string Out;
  for (int C = 0x80; C <= 0xFF; ++C)
    if (C != 0x81 && C != 0x8D && C != 0x8F && C != 0x90 && C != 0x9D && C != 0xA0 && C != 0xAD)
      Out += static_cast<char>(C);
  return Out;
}

// A long scan: printable text without syntax characters, accented letters
// mixed in, fixed seed.
std::string Burst(std::size_t Length) {
  std::string Alphabet = PrintableAscii() + "\xE0\xE9\xE8\xE7\xF9\xFC\xF6\xE4\xDF\xC9\x80\xA3";
  std::mt19937 Random(20240611);
  std::string Out;
  for (std::size_t i = 0; i < Length; ++i) Out += Alphabet[Random() % Alphabet.size()];
  return Out;
}

std::vector<TextCase> Table() {
  std::string Ascii = PrintableAscii();
  std::string High = HighCharacters();
  std::string Long = Burst(2000);
  return {
      {"printable ASCII", Ascii, Ascii},
      {"capitals", "HELLO World XYZ", "HELLO World XYZ"},
      {"shift group, tab count, enter", "+(ab)c{TAB 2}~", "ABc\t\t\r"},
      {"extended keys with a count", "{LEFT 3}", "<Left><Left><Left>"},
      {"ctrl and alt chords", "^a%f^+z", "<C-a><A-f><C-Z>"},
      {"literal braces", "{{}x{}}", "{x}"},
      {"braced syntax characters", "{+}{^}{%}{~}{(}{)}", "+^%~()"},
      {"accented Windows-1252 letters", High, Cp1252ToUtf8(High)},
      {"CR/LF suffix", "7891234\r\n", "7891234\r<C-Return>"},
      {"F13", "{F13}", "<F13>"},
      {"2,000-character burst", Long, Cp1252ToUtf8(Long)},
  };
}

class KeysEndToEnd : public ::testing::TestWithParam<const char*> {};

TEST_P(KeysEndToEnd, TableOfTextsTypesWhatAUserExpects) {
  PrivateXvfb Server;
  Server.SetLayout(GetParam());
  KeyRecorder Rec(Server, KEYREC_PATH);
  LineChild Typer(TYPER_PATH, Server.Env());

  std::size_t Sent = 0, Marks = 0, Seen = 0;
  for (const TextCase& C : Table()) {
    SCOPED_TRACE(C.What);
    Typer.Send(Hex(C.Text));
    EXPECT_EQ(Typer.WaitAnswer(++Sent), "done 1");
    // F12 after each text marks its end in the window's log.
    Typer.Send(Hex("{F12}"));
    Typer.WaitAnswer(++Sent);
    std::vector<KeyRecord> Events = Rec.EventsThrough("F12", static_cast<int>(++Marks));
    std::vector<KeyRecord> Mine(Events.begin() + static_cast<std::ptrdiff_t>(Seen), Events.end());
    Seen = Events.size();
    std::string Got = Render(Mine);
    ASSERT_GE(Got.size(), 5u);
    Got.resize(Got.size() - 5);  // the "<F12>" mark
    EXPECT_EQ(Got, C.Expected);
  }
  EXPECT_TRUE(KeysLeftDown(Rec.Events()).empty()) << Rec.Log();
  EXPECT_EQ(Server.Modifiers(), 0u) << "no modifier left down";
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeysEndToEnd, ::testing::Values("us", "fr", "de"),
                         [](const auto& Info) { return std::string(Info.param); });

TEST(KeysEndToEndBox, MessageBoxHoldsTheSenderUntilAnswered) {
  PrivateXvfb Server;
  KeyRecorder Rec(Server, KEYREC_PATH);
  LineChild Typer(TYPER_PATH, Server.Env());

  Typer.Send(Hex("a{XYZ}b"));
  ASSERT_TRUE(WaitFor([&] { return Server.FindWindows("SendKeys").size() == 1; })) << "the box shows";
  EXPECT_TRUE(Typer.Answers().empty()) << "the sender waits for the box";
  EXPECT_EQ(TypedText(Rec.Events()), "a");

  Server.Run("xdotool", {"key", "Return"});
  EXPECT_EQ(Typer.WaitAnswer(1), "done 1");
  EXPECT_TRUE(WaitFor([&] { return Server.FindWindows("SendKeys").empty(); }));
  // With no window manager the focus goes back to the recorder only when it
  // takes it again, so what the rest of that text typed may be lost; the
  // next text must arrive.
  ASSERT_TRUE(WaitFor([&] { return Rec.Log().find("focus\tin\n", Rec.Log().find("focus\tout")) != std::string::npos; }));
  Typer.Send(Hex("c{F12}"));
  EXPECT_EQ(Typer.WaitAnswer(2), "done 1");
  std::string Typed = Render(Rec.EventsThrough("F12"));
  EXPECT_EQ(Typed.substr(Typed.size() - 6), "c<F12>") << Typed;
  EXPECT_EQ(Server.Modifiers(), 0u);
}

}  // namespace
