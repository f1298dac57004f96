// What reaches the keyboard for a burst of bytes under each scan setting
// (the headless back end's US layout), how bytes are decoded, and how the
// settings are stored and read.
//
// Transcript tokens: each key press with the modifiers held ("Shift+a",
// "Ctrl+Alt+t"), a modifier pressed and released alone by its name, a
// "SendKeys" box as [Text].
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>

#include "keys/keysend.h"
#include "platform/headless/keyboard.h"
#include "platform/headless/msgbox.h"
#include "platform/registry/reg_ini_file.h"
#include "serial/port_settings.h"
#include "serial/scan.h"
#include "serial/scan_settings.h"
#include "tests/registry/scoped_config_home.h"

namespace {

TScanSettings Settings(TEncoding E, TKeyMode M, TChordRule::TKind Kind = TChordRule::All,
                       std::vector<std::u32string> Allowed = {}) {
  TScanSettings S;
  S.Encoding = E;
  S.Mode = M;
  S.Chords.Kind = Kind;
  S.Chords.Allowed = std::move(Allowed);
  return S;
}

// Key names of what the headless keyboard received, boxes in their place.
class Transcript {
 public:
  Transcript() {
    ResetHeadlessKeyboard();
    SetHeadlessKeyEventHandler([this](const HeadlessKeyEvent& E) {
      std::lock_guard G(Lock);
      const bool Up = E.Flags & KEYEVENTF_KEYUP;
      const int Mod = E.Vk == VK_SHIFT ? 0 : E.Vk == VK_CONTROL ? 1 : E.Vk == VK_MENU ? 2 : -1;
      if (Mod >= 0) {
        if (Up && Alone[Mod]) Add(Mod == 0 ? "Shift" : Mod == 1 ? "Ctrl" : "Alt");
        Down[Mod] = Alone[Mod] = !Up;
        return;
      }
      if (Up) return;
      Alone[0] = Alone[1] = Alone[2] = false;
      Add(ChordName(static_cast<BYTE>((Down[0] ? 1 : 0) | (Down[1] ? 2 : 0) | (Down[2] ? 4 : 0)), E.Vk));
    });
    SetHeadlessMessageBoxHandler([this](const HeadlessMessageBox& B) {
      std::lock_guard G(Lock);
      Add("[" + B.Text + "]");
      return IDOK;
    });
  }
  ~Transcript() {
    SetHeadlessKeyEventHandler(nullptr);
    SetHeadlessMessageBoxHandler(nullptr);
    ClearHeadlessMessageBoxes();
    ResetHeadlessKeyboard();
  }
  std::string Take() {
    std::lock_guard G(Lock);
    std::string T;
    T.swap(Text);
    EXPECT_FALSE(Down[0] || Down[1] || Down[2]) << "a modifier is left down after: " << T;
    return T;
  }

 private:
  void Add(const std::string& Token) { Text += (Text.empty() ? "" : " ") + Token; }
  std::mutex Lock;
  std::string Text;
  bool Down[3] = {}, Alone[3] = {};
};

std::string Utf8(const std::u32string& Text) {
  std::string Out;
  for (char32_t c : Text) Out += CodePointToUtf8(c);
  return Out;
}

TEST(scan_decoding, BytesBecomeTheCharactersTheEncodingSays) {
  const struct {
    TEncoding Encoding;
    std::string Bytes;
    std::string Text;  // UTF-8
    bool Utf8;
    unsigned Invalid;
  } Cases[] = {
      // The example: UTF-8 read as Windows-1252 is mojibake.
      {TEncoding::Windows1252, "Pre\xC3\xA7o: caf\xC3\xA9", "Pre\xC3\x83\xC2\xA7o: caf\xC3\x83\xC2\xA9", false, 0},
      {TEncoding::Utf8, "Pre\xC3\xA7o: caf\xC3\xA9", "Pre\xC3\xA7o: caf\xC3\xA9", true, 0},
      {TEncoding::Auto, "Pre\xC3\xA7o: caf\xC3\xA9", "Pre\xC3\xA7o: caf\xC3\xA9", true, 0},
      // Windows-1252 device: auto keeps it; the code page's 0x80 row.
      {TEncoding::Auto, "Pre\xE7o \x80\x9F", "Pre\xC3\xA7o \xE2\x82\xAC\xC5\xB8", false, 0},
      {TEncoding::Auto, "plain ascii", "plain ascii", false, 0},
      // Beyond Windows-1252, and beyond the 16-bit range.
      {TEncoding::Utf8, "\xC5\x81\xC3\xB3\x64\xC5\xBA \xF0\x9F\x93\xA6", "\xC5\x81\xC3\xB3\x64\xC5\xBA \xF0\x9F\x93\xA6",
       true, 0},
      // Invalid UTF-8, one U+FFFD for each maximal bad part: lone
      // continuation, truncated sequence, overlong, surrogate, above
      // U+10FFFF, bytes never used.
      {TEncoding::Utf8, "a\x80" "b", "a\xEF\xBF\xBD" "b", true, 1},
      {TEncoding::Utf8, "a\xE2\x82" "b", "a\xEF\xBF\xBD" "b", true, 1},
      {TEncoding::Utf8, "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", true, 2},
      {TEncoding::Utf8, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true, 3},
      {TEncoding::Utf8, "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true, 4},
      {TEncoding::Utf8, "\xFE\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD", true, 2},
      // Under auto, invalid UTF-8 anywhere makes the burst Windows-1252.
      {TEncoding::Auto, "caf\xC3\xA9 \xE9", "caf\xC3\x83\xC2\xA9 \xC3\xA9", false, 0},
      // A sequence split between two bursts: each half decoded on its own.
      {TEncoding::Utf8, "Pre\xC3", "Pre\xEF\xBF\xBD", true, 1},
      {TEncoding::Utf8, "\xA7o", "\xEF\xBF\xBDo", true, 1},
      {TEncoding::Auto, "Pre\xC3", "Pre\xC3\x83", false, 0},
      {TEncoding::Auto, "\xA7o", "\xC2\xA7o", false, 0},
      // NUL is a character like any other here; the key modes decide.
      {TEncoding::Utf8, std::string("a\0b", 3), std::string("a\0b", 3), true, 0},
  };
  for (const auto& C : Cases) {
    const TDecodedBurst D = DecodeBurst(C.Bytes, C.Encoding);
    EXPECT_EQ(Utf8(D.Text), C.Text) << "bytes " << ::testing::PrintToString(C.Bytes);
    EXPECT_EQ(D.Utf8, C.Utf8) << ::testing::PrintToString(C.Bytes);
    EXPECT_EQ(D.Invalid, C.Invalid) << ::testing::PrintToString(C.Bytes);
  }
}

TEST(scan_typing, EachSettingTypesWhatItSays) {
  using E = TEncoding;
  using M = TKeyMode;
  const auto All = TChordRule::All, Safe = TChordRule::Safe, List = TChordRule::List;
  const std::vector<std::u32string> Allowed = {U"^c", U"^v", U"%{F4}", U"^%{F1}", U"^%{DEL}", U"^%{BS}", U"+^{TAB}"};
  const struct {
    TScanSettings S;
    std::string Bytes;
    std::string Typed;
    std::string Report;  // the stderr/journal line, without "quorvane: "
  } Cases[] = {
      // The defaults are SendKeys of the bytes: syntax eats the data.
      {Settings(E::Windows1252, M::Keys), "SKU 40% OFF",
       "Shift+s Shift+k Shift+u Space 4 0 Alt+Space Shift+o Shift+f Shift+f", ""},
      {Settings(E::Windows1252, M::Keys), "C++ (v2)~", "Shift+c Shift+Space v 2 Return", ""},
      {Settings(E::Windows1252, M::Keys), "ID{A1}", "Shift+i Shift+d [Invalid Key Name]", ""},
      // Text mode types every character as itself.
      {Settings(E::Windows1252, M::Text), "SKU 40% OFF",
       "Shift+s Shift+k Shift+u Space 4 0 Shift+5 Space Shift+o Shift+f Shift+f", ""},
      {Settings(E::Windows1252, M::Text), "C++ (v2)~",
       "Shift+c Shift+= Shift+= Space Shift+9 v 2 Shift+0 Shift+`", ""},
      {Settings(E::Windows1252, M::Text), "ID{A1}", "Shift+i Shift+d Shift+[ Shift+a 1 Shift+]", ""},
      {Settings(E::Windows1252, M::Text), "^%t{~}", "Shift+6 Shift+5 t Shift+[ Shift+` Shift+]", ""},
      // Line ends: CR, LF and CR LF are one Return each; LF CR is two.
      {Settings(E::Windows1252, M::Text), "a\r\nb\rc\nd\n\re\tf", "a Return b Return c Return d Return Return e Tab f",
       ""},
      // Every other control character is dropped and counted, NUL and DEL
      // included, and the C1 controls that UTF-8 can carry.
      {Settings(E::Windows1252, M::Text),
       std::string("<\x00\x01\x02\x03\x04\x05\x06\x07\x08\x0B\x0C\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19"
                   "\x1A\x1B\x1C\x1D\x1E\x1F\x7F>", 32),
       "Shift+, Shift+.", "dropped 30 control characters of a scan (Mode=text)"},
      {Settings(E::Utf8, M::Text), "a\xC2\x80\xC2\x9F" "b", "a b", "dropped 2 control characters of a scan (Mode=text)"},
      // In keys mode a NUL still ends the text.
      {Settings(E::Utf8, M::Keys, Safe), std::string("ab\0cd", 5), "a b", ""},
      // UTF-8 decoded first; the headless keyboard has only US keys, so a
      // letter beyond them is the box, in either mode.
      {Settings(E::Utf8, M::Text), "\xC3\xA7", "[Invalid KeyName]", ""},
      {Settings(E::Auto, M::Keys), "a\xC5\x81" "b", "a [Invalid KeyName] b", ""},
      {Settings(E::Windows1252, M::Keys), "a\xC5\x81" "b", "a [Invalid KeyName] [Invalid KeyName] b", ""},
      // Safe: the hostile scan types only its text; nothing of the chord
      // goes down, not even its modifiers.
      {Settings(E::Windows1252, M::Keys, Safe), "^%txterm -e sh~", "x t e r m Space - e Space s h Return",
       "a scan asked for 1 chord that Chords=safe refuses, not pressed: Ctrl+Alt+t"},
      {Settings(E::Windows1252, M::Keys, All), "^%txterm~", "Ctrl+Alt+t x t e r m Return", ""},
      // Safe keeps Shift, characters and the plain navigation and editing keys.
      {Settings(E::Windows1252, M::Keys, Safe), "+(ab){TAB}{LEFT 2}{HOME}{END}{PGUP}{PGDN}{BS}{DEL}{ESC}{F1}{F12}~",
       "Shift+a Shift+b Tab Left Left Home End PageUp PageDown BackSpace Delete Escape F1 F12 Return", ""},
      {Settings(E::Windows1252, M::Keys, Safe), "+{TAB}{{}{}}", "Shift+Tab Shift+[ Shift+]", ""},
      // ...and refuses every chord with Ctrl or Alt, and keys not listed,
      // each burst reported once, each chord named once.
      {Settings(E::Windows1252, M::Keys, Safe), "^c%{F4}^(ab)^c{INS}{F13}{CAPSLOCK}x",
       "x",
       "a scan asked for 8 chords that Chords=safe refuses, not pressed: Ctrl+c Alt+F4 Ctrl+a Ctrl+b Insert F13 "
       "CapsLock"},
      // Control characters are Ctrl chords in keys mode: refused, but CR,
      // TAB, BS and ESC are keys of their own.
      {Settings(E::Windows1252, M::Keys, Safe), "1\x03\r\n\t\b\x1B" "2", "1 Return Tab BackSpace Escape 2",
       "a scan asked for 2 chords that Chords=safe refuses, not pressed: Ctrl+c Ctrl+Return"},
      // A list adds its chords to safe ones; Shift is part of a chord.
      {Settings(E::Windows1252, M::Keys, List, Allowed), "^c^v%{F4}^x^C+^{TAB}a",
       "Ctrl+c Ctrl+v Alt+F4 Ctrl+Shift+Tab a",
       "a scan asked for 2 chords that Chords=(list) refuses, not pressed: Ctrl+x Ctrl+Shift+c"},
      // Chords that leave the window are refused even when listed.
      {Settings(E::Windows1252, M::Keys, List, Allowed), "^%{F1}^%{DEL}^%{BS}+^%{F1}ok",
       "o k",
       "a scan asked for 4 chords that Chords=(list) refuses, not pressed: Ctrl+Alt+F1 Ctrl+Alt+Delete "
       "Ctrl+Alt+BackSpace Ctrl+Alt+Shift+F1"},
      // A modifier of a group goes down for the first key let through and
      // stays for the rest of the group.
      {Settings(E::Windows1252, M::Keys, List, Allowed), "^(xcv)", "Ctrl+c Ctrl+v",
       "a scan asked for 1 chord that Chords=(list) refuses, not pressed: Ctrl+x"},
      // A count of 0 types nothing: under a rule, not even its modifiers.
      {Settings(E::Windows1252, M::Keys, List, Allowed), "%{F4 0}^{c 0}{A 0}z", "z", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.Bytes));
    Transcript T;
    TDecodedBurst D = DecodeBurst(C.Bytes, C.S.Encoding);
    TSendOptions O;
    O.Mode = C.S.Mode;
    O.Chords = C.S.Chords;
    TSendReport R;
    SendKeys(D.Text, false, O, &R);
    EXPECT_EQ(T.Take(), C.Typed);
    EXPECT_EQ(ScanReport(R, C.S), C.Report);
  }
}

TEST(scan_typing, DefaultSettingsTypeExactlyWhatSendKeysTypesOfTheBytes) {
  // Every byte, syntax and controls included, through both entry points.
  std::string All;
  for (int b = 1; b < 256; ++b)
    if (b != '{') All += static_cast<char>(b);
  for (const std::string& Bytes : {All, std::string("+(ab)c{TAB 2}~{{}{}}%^+a{LEFT 3}\xE9")}) {
    Transcript T;
    SendKeys(Bytes.c_str(), false);
    const std::string Expected = T.Take();
    TypeScan(Bytes, TScanSettings{});
    EXPECT_EQ(T.Take(), Expected);
  }
}

TEST(scan_typing, ABadCountStillReportsTheRefusalsBeforeIt) {
  Transcript T;
  testing::internal::CaptureStderr();
  EXPECT_THROW(TypeScan("a^c{TAB x}b", Settings(TEncoding::Windows1252, TKeyMode::Keys, TChordRule::Safe)),
               EConvertError);
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(T.Take(), "a");
  EXPECT_EQ(Err, "quorvane: a scan asked for 1 chord that Chords=safe refuses, not pressed: Ctrl+c\n");
}

TEST(scan_typing, ChordListsParseOrSayWhatIsWrong) {
  const struct {
    std::u32string List;
    bool Ok;
    std::size_t Entries;
  } Cases[] = {
      {U"^c,^v,%{F4}", true, 3}, {U" ^c , %{f4} ", true, 2}, {U"^{,},+^{TAB}", true, 2}, {U"{INS}", true, 1},
      {U"^c,,^v", false, 0},     {U"^", false, 0},             {U"^cc", false, 0},        {U"^{XYZ}", false, 0},
      {U"^{TAB", false, 0},      {U"^(c)", false, 0},          {U"", false, 0},
  };
  for (const auto& C : Cases) {
    std::vector<std::u32string> Entries;
    std::string Problem;
    EXPECT_EQ(ParseChordList(C.List, Entries, Problem), C.Ok) << Utf8(C.List) << ": " << Problem;
    if (C.Ok) {
      EXPECT_EQ(Entries.size(), C.Entries) << Utf8(C.List);
    } else {
      EXPECT_FALSE(Problem.empty()) << Utf8(C.List);
    }
  }
}

// A scoped XDG_CONFIG_DIRS with one folder holding a defaults file.
class ScopedSystemDefaults {
 public:
  explicit ScopedSystemDefaults(const std::string& Under) : Dir(Under + "/system") {
    if (const char* Old = getenv("XDG_CONFIG_DIRS")) FOld = Old;
    std::filesystem::create_directories(Dir + "/quorvane");
    setenv("XDG_CONFIG_DIRS", ("relative/ignored:" + Dir).c_str(), 1);
  }
  ~ScopedSystemDefaults() {
    if (FOld) {
      setenv("XDG_CONFIG_DIRS", FOld->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_DIRS");
    }
  }
  void Write(const std::string& Text) { std::ofstream(Dir + "/quorvane/registry") << Text; }

 private:
  std::string Dir;
  std::optional<std::string> FOld;
};

const char* const Key = "Software\\Brastovel\\Quorvane";

TEST(scan_settings, StoredValuesAreReadWithThePortValuesRules) {
  ScopedConfigHome Home;
  ScopedSystemDefaults System(Home.Dir());
  EXPECT_TRUE(LoadScanSettings().IsDefault());

  // Case is free on the way in; the stored form is the table's.
  for (const char* Given : {"UTF-8", " auto "}) {
    std::string Stored, Problem;
    ASSERT_TRUE(CheckSetting(*FindSetting("encoding"), Given, Stored, Problem)) << Given;
    WriteSetting(*FindSetting("Encoding"), Stored);
  }
  EXPECT_EQ(GetValue(Key, "Encoding"), (StoredValue{REG_SZ, std::string("auto\0", 5)}));
  EXPECT_EQ(LoadScanSettings().Encoding, TEncoding::Auto);

  // A text that is not valid means the default, as a port value's does.
  PutValue(Key, "Mode", REG_SZ, std::string("typewriter\0", 11));
  PutValue(Key, "Chords", REG_EXPAND_SZ, std::string("^c,%{F4}\0junk", 13));
  TScanSettings S = LoadScanSettings();
  EXPECT_EQ(S.Mode, TKeyMode::Keys);
  EXPECT_EQ(S.Chords.Kind, TChordRule::List);
  EXPECT_EQ(S.Chords.Allowed, (std::vector<std::u32string>{U"^c", U"%{F4}"}));

  // A value of another type with data raises, as a port value's does.
  PutValue(Key, "Mode", REG_DWORD, std::string("\1\0\0\0", 4));
  try {
    LoadScanSettings();
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& E) {
    EXPECT_EQ(E.Message(), "Invalid data type for 'Mode'");
  }
  PutValue(Key, "Mode", REG_DWORD, "");  // no data: the default
  EXPECT_EQ(LoadScanSettings().Mode, TKeyMode::Keys);
}

TEST(scan_settings, SystemWideDefaultsGiveEveryValueAndTheUsersOwnWins) {
  ScopedConfigHome Home;
  ScopedSystemDefaults System(Home.Dir());
  System.Write(
      "[HKEY_CURRENT_USER\\Software\\Brastovel\\Quorvane]\n"
      "\"Mode\" = REG_SZ \"text\"\n"
      "\"Chords\" = REG_SZ \"safe\"\n"
      "\"BaudRate\" = REG_SZ \"19200\"\n"
      "\"ComPort\" = REG_SZ \"3\"\n");
  TScanSettings S = LoadScanSettings();
  EXPECT_EQ(S.Mode, TKeyMode::Text);
  EXPECT_EQ(S.Chords.Kind, TChordRule::Safe);
  TPortSettings P = LoadPortSettings();
  EXPECT_EQ(P.BaudRate, 19200);
  EXPECT_EQ(P.ComPort, 3);

  PutValue(Key, "Mode", REG_SZ, std::string("keys\0", 5));
  SavePortSettings(TPortSettings{});
  EXPECT_EQ(LoadScanSettings().Mode, TKeyMode::Keys);
  EXPECT_EQ(LoadPortSettings().BaudRate, 9600);
  // Nothing of the defaults is copied into the user's store.
  EXPECT_FALSE(GetValue(Key, "Chords"));

  // A damaged defaults file is skipped, not fatal.
  System.Write("[HKEY_CURRENT_USER\\Software\n\"Mode\" = garbage\n");
  EXPECT_EQ(LoadScanSettings().Chords.Kind, TChordRule::All);
  // A wrong type there is the same fault as in the user's own store.
  System.Write("[HKEY_CURRENT_USER\\Software\\Brastovel\\Quorvane]\n\"Chords\" = REG_DWORD hex:01000000\n");
  EXPECT_THROW(LoadScanSettings(), ERegistryException);
}

TEST(scan_settings, TheReaderTakesAChangedValueAtItsNextBurst) {
  ScopedConfigHome Home;
  ScopedSystemDefaults System(Home.Dir());
  EXPECT_EQ(CurrentScanSettings().Mode, TKeyMode::Keys);
  WriteSetting(*FindSetting("Mode"), "text");
  EXPECT_EQ(CurrentScanSettings().Mode, TKeyMode::Text);
  System.Write("[HKEY_CURRENT_USER\\Software\\Brastovel\\Quorvane]\n\"Chords\" = REG_SZ \"safe\"\n");
  EXPECT_EQ(CurrentScanSettings().Chords.Kind, TChordRule::Safe);
  // A value that cannot be read keeps the settings from before.
  PutValue(Key, "Mode", REG_BINARY, "x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(CurrentScanSettings().Mode, TKeyMode::Text);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid data type for 'Mode'"), std::string::npos);
  WriteSetting(*FindSetting("Mode"), "keys");
  EXPECT_EQ(CurrentScanSettings().Mode, TKeyMode::Keys);
}

}  // namespace
