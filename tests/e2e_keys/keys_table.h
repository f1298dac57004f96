// The table of texts that the end-to-end keyboard tests type, and how a
// window's key log is rendered for comparison. Shared by the test that types
// through the sender directly and the one that feeds the real program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "tests/support/x11/x11_harness.h"

namespace keys_e2e {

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
inline std::string Render(const std::vector<KeyRecord>& Events) {
  // The third-level shift is how characters beyond a key's first two levels
  // are typed.
  static const std::vector<std::string> Modifiers = {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L",
                                                     "Alt_R",   "Meta_L",  "Meta_R",    "ISO_Level3_Shift"};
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

inline std::string Hex(const std::string& Bytes) {
  std::string Out;
  char Buf[3];
  for (unsigned char C : Bytes) {
    std::snprintf(Buf, sizeof Buf, "%02X", C);
    Out += Buf;
  }
  return Out;
}

inline std::string PrintableAscii() {
  std::string Out;
  for (char C = 0x20; C < 0x7F; ++C)
    if (std::string("+^%()~{}").find(C) == std::string::npos) Out += C;
  return Out;
}

// Every printable Windows-1252 character above 0x7F.
inline std::string HighCharacters() {
  std::string Out;
  for (int C = 0x80; C <= 0xFF; ++C)
    if (C != 0x81 && C != 0x8D && C != 0x8F && C != 0x90 && C != 0x9D && C != 0xA0 && C != 0xAD)
      Out += static_cast<char>(C);
  return Out;
}

// A long scan: printable text without syntax characters, accented letters
// mixed in, fixed seed.
inline std::string Burst(std::size_t Length) {
  std::string Alphabet = PrintableAscii() + "\xE0\xE9\xE8\xE7\xF9\xFC\xF6\xE4\xDF\xC9\x80\xA3";
  std::mt19937 Random(20240611);
  std::string Out;
  for (std::size_t i = 0; i < Length; ++i) Out += Alphabet[Random() % Alphabet.size()];
  return Out;
}

inline std::vector<TextCase> Table() {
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

// Types every text of the table with Send, which must type its argument and
// then the marker "{F12}" (in one go or two), and checks what Rec (an X or a
// Wayland recorder) received after each, waiting at most Timeout for each
// text; at the end no key may be left down and Modifiers() must answer 0.
template <class Recorder>
void ExpectTableTypedTo(const Recorder& Rec, const std::function<unsigned()>& Modifiers,
                        const std::function<void(const std::string&)>& Send,
                        std::chrono::milliseconds Timeout = std::chrono::seconds(30)) {
  std::size_t Marks = 0, Seen = 0;
  for (const TextCase& C : Table()) {
    SCOPED_TRACE(C.What);
    Send(C.Text);
    std::vector<KeyRecord> Events = Rec.EventsThrough("F12", static_cast<int>(++Marks), Timeout);
    std::vector<KeyRecord> Mine(Events.begin() + static_cast<std::ptrdiff_t>(Seen), Events.end());
    Seen = Events.size();
    std::string Got = Render(Mine);
    ASSERT_GE(Got.size(), 5u);
    Got.resize(Got.size() - 5);  // the "<F12>" mark
    if (Got != C.Expected) {
      // The recorder's own lines (key codes, keysyms, states) of this text
      // tell a lost key from one the window read with another keymap.
      std::string Lines;
      for (const KeyRecord& R : Mine)
        Lines += (R.Press ? "press " : "release ") + std::to_string(R.Keycode) + " " + R.Keysym + "\n";
      ADD_FAILURE() << "got      " << Got << "\nexpected " << C.Expected << "\n" << Lines;
    }
  }
  EXPECT_TRUE(KeysLeftDown(Rec.Events()).empty()) << Rec.Log();
  EXPECT_EQ(Modifiers(), 0u) << "no modifier left down";
}

inline void ExpectTableTyped(const PrivateXvfb& Server, const KeyRecorder& Rec,
                             const std::function<void(const std::string&)>& Send) {
  ExpectTableTypedTo(Rec, [&] { return Server.Modifiers(); }, Send);
}

}  // namespace keys_e2e
