// The key-sequence sender against the headless back end: each case is a text
// and the transcript it must produce, key events and message boxes in the
// order they happened.
//
// Transcript tokens: "+A" key down, "-A" key up, "/x" suffix for the
// extended-key flag, "[Text]" a "SendKeys" message box with an OK button.
#include "keys/keysend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/headless/keyboard.h"
#include "platform/headless/msgbox.h"
#include "platform/keyboard/keyboard.h"
#include "platform/messages/messages.h"
#include "platform/runtime/runtime.h"

namespace {

using Tokens = std::vector<std::string>;

// Looks in the table first, then uses letters and digits as they are, since their virtual keys
// equal their ASCII codes. What remains is printed in hex, so VK_PRINT becomes "0x2A", as the
// {PRTSC} case expects.
std::string KeyName(BYTE Vk) {
  static const std::map<BYTE, std::string> Names = {
      {VK_SHIFT, "Shift"},    {VK_CONTROL, "Ctrl"},  {VK_MENU, "Alt"},       {VK_RETURN, "Enter"},
      {VK_TAB, "Tab"},        {VK_BACK, "Back"},     {VK_DELETE, "Del"},     {VK_INSERT, "Ins"},
      {VK_LEFT, "Left"},      {VK_RIGHT, "Right"},   {VK_UP, "Up"},          {VK_DOWN, "Down"},
      {VK_HOME, "Home"},      {VK_END, "End"},       {VK_PRIOR, "PgUp"},     {VK_NEXT, "PgDn"},
      {VK_ESCAPE, "Esc"},     {VK_SPACE, "Space"},   {VK_OEM_4, "LBracket"}, {VK_OEM_6, "RBracket"},
      {VK_OEM_PLUS, "Equal"}, {VK_OEM_3, "Grave"},   {VK_F1, "F1"},          {VK_F4, "F4"},
      {VK_NUMLOCK, "NumLock"}};
  if (auto it = Names.find(Vk); it != Names.end()) return it->second;
  if ((Vk >= 'A' && Vk <= 'Z') || (Vk >= '0' && Vk <= '9')) return std::string(1, static_cast<char>(Vk));
  char Hex[8];
  std::snprintf(Hex, sizeof Hex, "0x%02X", Vk);
  return Hex;
}

// Builds one transcript token. Anything unexpected in an event is appended as a "!..." suffix,
// which no expected transcript contains, so a wrong flag, scan code or thread fails the ordinary
// comparison without a check of its own.
std::string EventToken(const HeadlessKeyEvent& e) {
  std::string t = (e.Flags & KEYEVENTF_KEYUP) ? "-" : "+";
  t += KeyName(e.Vk);
  if (e.Flags & KEYEVENTF_EXTENDEDKEY) t += "/x";
  if (e.Flags & ~(KEYEVENTF_KEYUP | KEYEVENTF_EXTENDEDKEY)) t += "!flags";
  // Every event carries the key's own scan code.
  if (e.Scan != (MapVirtualKeyA(e.Vk, MAPVK_VK_TO_VSC) & 0xFF)) t += "!scan";
  // The comparison is with the thread that calls EventToken, not with a stored sender. Events sent
  // by another thread need their Thread field rewritten first, as the concurrency test does.
  if (e.Thread != std::this_thread::get_id()) t += "!thread";
  return t;
}

// Splits a written transcript; "[...]" is one token, spaces included.
Tokens Parse(const std::string& Text) {
  Tokens Out;
  std::size_t i = 0;
  while (i < Text.size()) {
    if (Text[i] == ' ') {
      ++i;
      continue;
    }
    // When the "]" is missing, find returns npos and the + 1 wraps it to 0; when there is no
    // further space, End is npos itself. The next line turns both into "up to the end of the
    // text". For "+A -A" the first End is 2, giving "+A", and the space is skipped on the next
    // pass.
    std::size_t End = Text[i] == '[' ? Text.find(']', i) + 1 : Text.find(' ', i);
    if (End == std::string::npos || End == 0) End = Text.size();
    Out.push_back(Text.substr(i, End - i));
    i = End;
  }
  return Out;
}

// The trailing space after each copy lets results be joined with other text, and Parse skips it.
// Zero times gives an empty transcript.
std::string Rep(const std::string& Text, int Times) {
  std::string Out;
  for (int n = 0; n < Times; ++n) Out += Text + " ";
  return Out;
}

// Expected and actual side by side around the first difference.
std::string Diff(const Tokens& Expected, const Tokens& Actual) {
  // Ends at the first unequal index, or at the shorter length when one list is a prefix of the
  // other.
  std::size_t First = 0;
  while (First < Expected.size() && First < Actual.size() && Expected[First] == Actual[First]) ++First;
  // The test against 4 prevents an unsigned wrap below zero. With 20 tokens and the first
  // difference at 10, rows 6 to 17 are printed: four before it and up to eight from it on.
  std::size_t From = First > 4 ? First - 4 : 0;
  std::size_t To = std::min(std::max(Expected.size(), Actual.size()), First + 8);
  std::ostringstream Out;
  Out << "expected " << Expected.size() << " tokens, got " << Actual.size() << "; first difference at #"
      << First << "\n";
  char Line[128];
  std::snprintf(Line, sizeof Line, "   %-6s %-24s %s\n", "#", "Expected", "Output");
  Out << Line;
  for (std::size_t k = From; k < To; ++k) {
    // The conditional yields a temporary string, and binding it to a const reference keeps it
    // alive for this pass. A list that has run out shows as an empty column.
    const std::string& e = k < Expected.size() ? Expected[k] : "";
    const std::string& a = k < Actual.size() ? Actual[k] : "";
    // snprintf cuts a row that would not fit into Line and still terminates it, so a long message
    // text cannot overrun the buffer.
    std::snprintf(Line, sizeof Line, " %c %-6zu %-24s %s\n", e == a ? ' ' : '>', k, e.c_str(), a.c_str());
    Out << Line;
  }
  if (To < std::max(Expected.size(), Actual.size())) Out << "   ...\n";
  return Out.str();
}

// Key events are recorded by the headless keyboard and message boxes by the handler set up here.
// Each box is stored with the number of events recorded before it, which is what lets Transcript
// merge the two streams into one order.
class keysend_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHeadlessKeyboard();
    ClearHeadlessMessageBoxes();
    // A box becomes a token at the point of the event stream where it appeared.
    SetHeadlessMessageBoxHandler([this](const HeadlessMessageBox& Box) {
      std::string Token = "[" + Box.Text + "]";
      // A box with another caption, type or owner gets a suffix that no expected transcript has,
      // so it fails the comparison.
      if (Box.Caption != "SendKeys" || Box.Type != MB_OK || Box.Owner != 0) Token += "!box";
      // The handler runs on whichever thread shows the box, so Boxes is guarded here and in
      // Transcript.
      std::lock_guard g(BoxLock);
      Boxes.emplace_back(HeadlessKeyEvents().size(), Token);
      return IDOK;
    });
  }
  void TearDown() override {
    // The handler captures this fixture and has to be removed before the fixture is destroyed.
    SetHeadlessMessageBoxHandler(nullptr);
    ClearHeadlessMessageBoxes();
    ResetHeadlessKeyboard();
  }

  // Everything sent and shown since the last call.
  Tokens Transcript() {
    auto Events = HeadlessKeyEvents();
    std::lock_guard g(BoxLock);
    Tokens Out;
    std::size_t b = 0;
    // The loop runs one step past the last event, because a box shown after all events carries
    // Events.size() as its position. For "%^{ENTER" there are four events and one box at position
    // 2, so the box lands between +Ctrl and -Ctrl.
    for (std::size_t k = 0; k <= Events.size(); ++k) {
      for (; b < Boxes.size() && Boxes[b].first == k; ++b) Out.push_back(Boxes[b].second);
      if (k < Events.size()) Out.push_back(EventToken(Events[k]));
    }
    // Both streams are cleared together: box positions count events since the last clear, and
    // clearing just one would misplace later boxes.
    Boxes.clear();
    ClearHeadlessKeyEvents();
    return Out;
  }

  // Taking the transcript also empties it, so the next case starts from zero even after a failure.
  // Diff is evaluated only on a mismatch and prints at most twelve rows, which matters for the
  // case with 131070 tokens.
  void ExpectTranscript(const std::string& Expected, const std::string& What) {
    Tokens Want = Parse(Expected);
    Tokens Got = Transcript();
    EXPECT_TRUE(Want == Got) << What << "\n" << Diff(Want, Got);
  }

  std::mutex BoxLock;
  std::vector<std::pair<std::size_t, std::string>> Boxes;
};

// Result is the value SendKeys returns. In the cases below it is false for an empty text and for a
// "{" without a close, and stays true when a key name is merely rejected.
struct SendCase {
  std::string Text;
  std::string Expected;
  bool Result;
};

// A modifier prefix holds for the next key or group. In "+(ab)c" Shift stays down over both
// letters and goes up at the ")", so c is sent plain. Groups do not nest: in "+((a)b)" the first
// ")" already releases Shift, and b goes out without it. A prefix with nothing after it, as in
// "abc+", is still released at the end of the text.
TEST_F(keysend_test, TextsProduceTheirKeySequences) {
  // A braced name is upper-cased, so "{a}" is sent as a capital A with Shift. The count applies to
  // the key and not to its modifiers: "{A 0}" still presses and releases Shift. Counts wrap at
  // 65536, so 65538 gives 2 and -1 gives 65535. "\n" goes out as Ctrl+Enter, following its layout
  // entry 0x020D. Literals such as "a\xE9" "b" are split because the b would otherwise be read as
  // part of the hex escape.
  const SendCase Cases[] = {
      // Modifiers, groups and Enter.
      {"+(ab)c{TAB 2}~", "+Shift +A -A +B -B -Shift +C -C +Tab -Tab +Tab -Tab +Enter -Enter", true},
      {"A", "+Shift +A -A -Shift", true},
      {"abc+", "+A -A +B -B +C -C +Shift -Shift", true},
      {"^%{F4}", "+Ctrl +Alt +F4 -F4 -Ctrl -Alt", true},
      {"%^+a", "+Alt +Ctrl +Shift +A -A -Shift -Ctrl -Alt", true},
      {"+((a)b)", "+Shift +A -A -Shift +B -B", true},
      {")a", "+A -A", true},
      {"~", "+Enter -Enter", true},
      {"{ENTER}", "+Enter -Enter", true},
      {"12\r\n", "+1 -1 +2 -2 +Enter -Enter +Ctrl +Enter -Enter -Ctrl", true},
      // Braced names.
      {"{a}", "+Shift +A -A -Shift", true},
      {"{tab}{Tab 2}", Rep("+Tab -Tab", 3), true},
      {"{DEL}", "+Del/x -Del/x", true},
      {"{LEFT 3}", Rep("+Left/x -Left/x", 3), true},
      {"+{HOME}", "+Shift +Home/x -Home/x -Shift", true},
      {"{BS}{BKSP}{BACKSPACE}", Rep("+Back -Back", 3), true},
      {"{F1}{PRTSC}", "+F1 -F1 +0x2A -0x2A", true},
      {"{+}{^}{%}{~}{(}{)}",
       "+Shift +Equal -Equal -Shift +Shift +6 -6 -Shift +Shift +5 -5 -Shift "
       "+Shift +Grave -Grave -Shift +Shift +9 -9 -Shift +Shift +0 -0 -Shift",
       true},
      // Literal braces.
      {"{{}x", "+Shift +LBracket -LBracket -Shift +X -X", true},
      {"{{x", "+Shift +LBracket -LBracket -Shift", true},
      {"a{{", "+A -A +Shift +LBracket -LBracket -Shift", true},
      {"{}}", "+Shift +RBracket -RBracket -Shift", true},
      {"{TAB}}a", "+Shift +RBracket -RBracket -Shift +A -A", true},
      // Counts: modulo 65536, hexadecimal, leading spaces, cut to the buffer.
      {"{TAB 0}", "", true},
      {"{A 0}", "+Shift -Shift", true},
      {"{TAB -1}", Rep("+Tab -Tab", 65535), true},
      {"{TAB $A}", Rep("+Tab -Tab", 10), true},
      {"{TAB 0x3}", Rep("+Tab -Tab", 3), true},
      {"{TAB 65538}", Rep("+Tab -Tab", 2), true},
      {"{TAB  2}", Rep("+Tab -Tab", 2), true},
      {"{TAB 0000000000000012}", Rep("+Tab -Tab", 12), true},
      {"{TAB 000000000000000012}", "", true},
      // Rejected keys: the message, then the text goes on.
      {"+{XYZ}a", "+Shift [Invalid Key Name] +A -A -Shift", true},
      {"{}", "[Invalid Key Name]", true},
      {"{ABCDEFGHIJKLMNOPQRSTUVWXYZ}b", "[Invalid Key Name] +B -B", true},
      {"{SHIFT}{SPACE}", "[Invalid Key Name] [Invalid Key Name]", true},
      {"a\xE9" "b", "+A -A [Invalid KeyName] +B -B", true},
      {"+\xE9" "a", "+Shift [Invalid KeyName] +A -A -Shift", true},
      {"{\xE9}a", "+A -A", true},
      // No close: nothing after the "{" is read.
      {"", "", false},
      {"{", "[No Close]", false},
      {"{ENTER", "[No Close]", false},
      {"ab{ENTER}{TAB c", "+A -A +B -B +Enter -Enter [No Close]", false},
      // Modifiers still down when the text stops are released, Shift first.
      {"+(ab", "+Shift +A -A +B -B -Shift", true},
      {"%^{ENTER", "+Alt +Ctrl [No Close] -Ctrl -Alt", false},
      {"%+(", "+Alt +Shift -Shift -Alt", true},
  };
  for (const auto& c : Cases) {
    // Passing false keeps SendKeys from dispatching messages; the wait_test cases cover true.
    bool Result = SendKeys(c.Text.c_str(), false);
    EXPECT_EQ(Result, c.Result) << "text \"" << c.Text << "\"";
    ExpectTranscript(c.Expected, "text \"" + c.Text + "\"");
  }
}

TEST_F(keysend_test, BadCountRaisesTheConversionErrorAfterReleasingModifiers) {
  // In the last case a group is open with Alt and Shift held, yet both are released and b is never
  // sent. "{ }" has an empty name and an empty count, and the count fails first: no "Invalid Key
  // Name" box is expected, unlike for "{}".
  const struct {
    const char* Text;
    const char* Message;
    const char* Expected;
  } Cases[] = {
      // The count text is upper-cased with the name.
      {"{TAB x}", "'X' is not a valid integer value", ""},
      {"{TAB 3 }", "'3 ' is not a valid integer value", ""},
      {"{ }", "'' is not a valid integer value", ""},
      {"a{TAB 99999999999}b", "'99999999999' is not a valid integer value", "+A -A"},
      {"%+(a{TAB x}b", "'X' is not a valid integer value", "+Alt +Shift +A -A -Shift -Alt"},
  };
  for (const auto& c : Cases) {
    try {
      SendKeys(c.Text, false);
      // Reached only if SendKeys returns normally, which would mean that the bad count was
      // accepted.
      ADD_FAILURE() << "no conversion error for \"" << c.Text << "\"";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.Message) << "text \"" << c.Text << "\"";
    }
    // Checked after the catch, so the transcript includes the modifier releases sent before the
    // exception got here.
    ExpectTranscript(c.Expected, std::string("text \"") + c.Text + "\"");
  }
}

TEST_F(keysend_test, NumLockTogglesTheThreadTableOnceAndSendsNothing) {
  // A count of 0 toggles as well, so the count plays no part for this key. Each text starts from
  // the toggle state the one before it left, which is why Before is read anew.
  for (const char* Text : {"{NUMLOCK}", "{NUMLOCK 5}", "{NUMLOCK 0}", "{numlock -1}"}) {
    SHORT Before = GetKeyState(VK_NUMLOCK) & 1;
    EXPECT_TRUE(SendKeys(Text, false));
    EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, Before ^ 1) << Text;
    ExpectTranscript("", Text);
  }
  // Other entries of the table are written back unchanged.
  BYTE Table[256] = {};
  GetKeyboardState(Table);
  // The two entries use different bits, toggled for Caps Lock and down for Q, so losing either bit
  // on the write back would show.
  Table[VK_CAPITAL] = 0x01;
  Table[int{'Q'}] = 0x80;
  SetKeyboardState(Table);
  TKeySendState State;
  PressKey(State, VK_NUMLOCK, 3, true);
  BYTE After[256] = {};
  GetKeyboardState(After);
  EXPECT_EQ(After[VK_NUMLOCK], Table[VK_NUMLOCK] ^ 1);
  EXPECT_EQ(After[VK_CAPITAL], 0x01);
  EXPECT_EQ(After[int{'Q'}], 0x80);
  ExpectTranscript("", "PressKey on NumLock");

  // Only the calling thread's table changes.
  SHORT Mine = GetKeyState(VK_NUMLOCK) & 1;
  // The new thread toggles NumLock in its own table and has finished before this thread's value is
  // compared.
  std::thread([] { SendKeys("{NUMLOCK}", false); }).join();
  EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, Mine);
}

TEST_F(keysend_test, PrimitivesSendTheirEvents) {
  // The captureless lambdas convert to plain function pointers, so they get the state as an
  // argument. PressKey with false sends only key-downs, one per count. In SendChord the high byte
  // selects the modifiers: 0x0341 is Shift (1) plus Ctrl (2) with A, and 0x0725 adds Alt (4) with
  // Left (0x25). The 8 in 0x0841 selects none of them. Modifiers go up in the order they went
  // down.
  const struct {
    const char* What;
    void (*Run)(TKeySendState&);
    const char* Expected;
  } Cases[] = {
      {"PressKey Del x2", [](TKeySendState& s) { PressKey(s, VK_DELETE, 2, true); },
       "+Del/x -Del/x +Del/x -Del/x"},
      {"PressKey A x0", [](TKeySendState& s) { PressKey(s, 'A', 0, true); }, ""},
      {"PressKey Shift held", [](TKeySendState& s) { PressKey(s, VK_SHIFT, 1, false); }, "+Shift"},
      {"PressKey Left held x2", [](TKeySendState& s) { PressKey(s, VK_LEFT, 2, false); }, "+Left/x +Left/x"},
      {"ReleaseKey Left", [](TKeySendState& s) { ReleaseKey(s, VK_LEFT); }, "-Left/x"},
      {"ReleaseKey Shift", [](TKeySendState& s) { ReleaseKey(s, VK_SHIFT); }, "-Shift"},
      {"SendChord 0x0341", [](TKeySendState& s) { SendChord(s, 0x0341, 1, true); },
       "+Shift +Ctrl +A -A -Shift -Ctrl"},
      {"SendChord 0x0141 x0", [](TKeySendState& s) { SendChord(s, 0x0141, 0, true); }, "+Shift -Shift"},
      {"SendChord 0x0841", [](TKeySendState& s) { SendChord(s, 0x0841, 1, true); }, "+A -A"},
      {"SendChord 0x0725 x2", [](TKeySendState& s) { SendChord(s, 0x0725, 2, true); },
       "+Shift +Ctrl +Alt +Left/x -Left/x +Left/x -Left/x -Shift -Ctrl -Alt"},
  };
  for (const auto& c : Cases) {
    // A fresh state for each case keeps pending modifiers from carrying over into the next.
    TKeySendState State;
    c.Run(State);
    ExpectTranscript(c.Expected, c.What);
  }
}

TEST_F(keysend_test, PendingModifiersAreReleasedOnlyOutsideAGroup) {
  TKeySendState State;
  // With the group open the call must send nothing and also keep the flags, since the modifiers
  // are still to be released later.
  State.InGroup = State.ShiftPending = State.ControlPending = State.AltPending = true;
  ReleasePendingModifiers(State);
  ExpectTranscript("", "group open");
  EXPECT_TRUE(State.ShiftPending && State.ControlPending && State.AltPending);

  // Once the group is closed, the releases go out in the fixed order Shift, Ctrl, Alt, and each
  // flag is cleared.
  State.InGroup = false;
  ReleasePendingModifiers(State);
  ExpectTranscript("-Shift -Ctrl -Alt", "all pending");
  EXPECT_FALSE(State.ShiftPending || State.ControlPending || State.AltPending);

  State.ControlPending = true;
  ReleasePendingModifiers(State);
  ExpectTranscript("-Ctrl", "Ctrl pending");
  // The call before this one cleared the Ctrl flag; if it had not, a second key-up would be sent
  // here.
  ReleasePendingModifiers(State);
  ExpectTranscript("", "nothing pending");
}

TEST_F(keysend_test, LookupFindsEveryNameInStoredOrder) {
  // The expected order is by character code, so F10 to F16 stand before F2. Several names share a
  // code: BACKSPACE, BKSP and BS are all 0x08.
  const std::pair<const char*, BYTE> Names[41] = {
      {"BACKSPACE", 0x08}, {"BKSP", 0x08},  {"BREAK", 0x03},    {"BS", 0x08},      {"CAPSLOCK", 0x14},
      {"CLEAR", 0x0C},     {"DEL", 0x2E},   {"DELETE", 0x2E},   {"DOWN", 0x28},    {"END", 0x23},
      {"ENTER", 0x0D},     {"ESC", 0x1B},   {"ESCAPE", 0x1B},   {"F1", 0x70},      {"F10", 0x79},
      {"F11", 0x7A},       {"F12", 0x7B},   {"F13", 0x7C},      {"F14", 0x7D},     {"F15", 0x7E},
      {"F16", 0x7F},       {"F2", 0x71},    {"F3", 0x72},       {"F4", 0x73},      {"F5", 0x74},
      {"F6", 0x75},        {"F7", 0x76},    {"F8", 0x77},       {"F9", 0x78},      {"HELP", 0x2F},
      {"HOME", 0x24},      {"INS", 0x2D},   {"LEFT", 0x25},     {"NUMLOCK", 0x90}, {"PGDN", 0x22},
      {"PGUP", 0x21},      {"PRTSC", 0x2A}, {"RIGHT", 0x27},    {"SCROLLLOCK", 0x91}, {"TAB", 0x09},
      {"UP", 0x26},
  };
  for (std::size_t k = 0; k < 41; ++k) {
    EXPECT_EQ(KeyNameTable[k].Name, Names[k].first) << "entry " << k;
    EXPECT_EQ(LookupKeyName(Names[k].first), Names[k].second) << Names[k].first;
  }
  // Boxes pile up until the transcript is taken, so this one check covers all 41 lookups.
  ExpectTranscript("", "every name is found without a message");
}

TEST_F(keysend_test, LookupReportsEachMissOnce) {
  // Before the first entry, after the last, between neighbours, prefixes
  // and extensions of real names, lower case and high bytes.
  for (const char* Name : {"Tab", "", "SPACE", "SHIFT", "A", "AAAA", "ZZ", "F", "F17", "F0", "BACK", "UPX", "DELET",
                           "BACKSPACE ", "\xC9SC"}) {
    // A miss returns 0xFFFF, which lies outside the byte range of real key codes, and shows the
    // box itself. "Tab" misses because the lookup is case-sensitive; "{tab}" works in SendKeys
    // because the name is upper-cased before it gets there.
    EXPECT_EQ(LookupKeyName(Name), 0xFFFF) << "\"" << Name << "\"";
    ExpectTranscript("[Invalid Key Name]", std::string("\"") + Name + "\"");
  }
}

TEST_F(keysend_test, ExtendedKeysAreTheNavigationBlock) {
  // The counter is an int because a BYTE would wrap from 255 to 0 and the loop would never end.
  // VK_PRIOR to VK_DOWN covers 0x21 to 0x28: the two page keys, End, Home and the four arrows.
  for (int Vk = 0; Vk < 256; ++Vk) {
    bool Expected = (Vk >= VK_PRIOR && Vk <= VK_DOWN) || Vk == VK_INSERT || Vk == VK_DELETE;
    EXPECT_EQ(ExtendedKeySet.Contains(static_cast<BYTE>(Vk)), Expected) << "vk 0x" << std::hex << Vk;
  }
}

TEST_F(keysend_test, ConcurrentCallsKeepTheirOwnSequences) {
  // Each thread's own events, picked out of the shared stream, are exactly
  // what its text describes.
  constexpr int Rounds = 200;
  // Rounds is a constexpr, so the lambda can use it without a capture.
  auto Typist = [](const char* Text) {
    for (int n = 0; n < Rounds; ++n) SendKeys(Text, false);
  };
  std::thread a(Typist, "+(ab)");
  std::thread b(Typist, "^{LEFT 2}");
  // The ids must be read before the joins, because a joined std::thread returns the empty id.
  std::thread::id IdA = a.get_id(), IdB = b.get_id();
  a.join();
  b.join();
  Tokens SeqA, SeqB;
  for (const auto& e : HeadlessKeyEvents()) {
    HeadlessKeyEvent Local = e;
    // EventToken would mark these events with "!thread", since it runs on the test thread. The
    // copy gets this thread's id, while the sorting below uses the original e.Thread.
    Local.Thread = std::this_thread::get_id();
    if (e.Thread == IdA) {
      SeqA.push_back(EventToken(Local));
    } else if (e.Thread == IdB) {
      SeqB.push_back(EventToken(Local));
    } else {
      ADD_FAILURE() << "event from a thread that sent nothing";
    }
  }
  ClearHeadlessKeyEvents();
  // Both texts give six events per round, so each sequence has 1200 tokens. The two threads may
  // interleave in the shared stream in any way, but each one's own order must hold.
  Tokens WantA = Parse(Rep("+Shift +A -A +B -B -Shift", Rounds));
  Tokens WantB = Parse(Rep("+Ctrl +Left/x -Left/x +Left/x -Left/x -Ctrl", Rounds));
  EXPECT_TRUE(SeqA == WantA) << Diff(WantA, SeqA);
  EXPECT_TRUE(SeqB == WantB) << Diff(WantB, SeqB);
}

// A window of the test thread whose procedure writes what it gets into Log.
class wait_test : public keysend_test {
 protected:
  // The base set-up goes first because it resets the headless keyboard, and the key event handler
  // is installed after that.
  void SetUp() override {
    keysend_test::SetUp();
    // The static initializer registers the window class once for all tests of this fixture, and
    // later tests reuse the stored result.
    static const bool Registered = [] {
      WNDCLASSA Class{};
      Class.lpfnWndProc = &wait_test::Proc;
      Class.lpszClassName = "KeySendWaitTest";
      return RegisterClassA(&Class) != 0;
    }();
    ASSERT_TRUE(Registered);
    Wnd = CreateWindowExA(0, "KeySendWaitTest", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(Wnd, 0u);
    // The log is static and outlives the fixture, so entries of an earlier test have to be
    // dropped.
    Log().clear();
    // Each injected event is logged and, as a real system would, queues a
    // key message for the window; a message outside the keyboard range rides
    // along to show that it is left alone.
    SetHeadlessKeyEventHandler([this](const HeadlessKeyEvent& e) {
      // The event is logged before its message is posted. The window's entry follows only when the
      // message is dispatched, and that gap is what shows whether SendKeys waited.
      Log().push_back(EventToken(e));
      PostMessageA(Wnd, (e.Flags & KEYEVENTF_KEYUP) ? WM_KEYUP : WM_KEYDOWN, e.Vk, 0);
      PostMessageA(Wnd, WM_USER, e.Vk, 0);
    });
  }
  void TearDown() override {
    // The handler goes first, so that no later event posts to a destroyed window. Wnd is 0 when
    // SetUp stopped before creating it.
    SetHeadlessKeyEventHandler(nullptr);
    if (Wnd) DestroyWindow(Wnd);
    MSG Msg;
    // The queue belongs to the thread, not to the window or fixture, so leftovers would be counted
    // by the next test.
    while (PeekMessageA(&Msg, 0, 0, 0, PM_REMOVE)) {
    }
    keysend_test::TearDown();
  }

  // Proc is static and gets no fixture pointer, so it reaches the log through this function.
  static std::vector<std::string>& Log() {
    static std::vector<std::string> L;
    return L;
  }
  static LRESULT Proc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
    const char* Name = Msg == WM_KEYDOWN ? "WM_KEYDOWN" : Msg == WM_KEYUP ? "WM_KEYUP" : Msg == WM_CHAR ? "WM_CHAR" : nullptr;
    if (Name) {
      // WParam holds the character for WM_CHAR and the virtual key for the other two messages.
      std::string Key = Msg == WM_CHAR ? std::string(1, static_cast<char>(WParam)) : KeyName(static_cast<BYTE>(WParam));
      Log().push_back(std::string(Name) + " " + Key);
    }
    return DefWindowProcA(Wnd, Msg, WParam, LParam);
  }
  // Messages still queued in Min..Max, removed.
  static int Drain(UINT Min, UINT Max) {
    // Messages are removed without being dispatched, so counting them adds nothing to the log.
    int n = 0;
    MSG Msg;
    while (PeekMessageA(&Msg, 0, Min, Max, PM_REMOVE)) ++n;
    return n;
  }

  HWND Wnd = 0;
};

TEST_F(wait_test, WaitDispatchesTheThreadsKeyMessagesAfterEachEvent) {
  EXPECT_TRUE(SendKeys("a+b", true));
  // WM_CHAR comes from TranslateMessage, dispatched before the next event.
  const std::vector<std::string> Expected = {
      "+A", "WM_KEYDOWN A", "WM_CHAR a", "-A", "WM_KEYUP A", "+Shift", "WM_KEYDOWN Shift",
      "+B", "WM_KEYDOWN B", "WM_CHAR b", "-B", "WM_KEYUP B", "-Shift", "WM_KEYUP Shift"};
  // The exact order proves the waiting: each window entry stands directly after the event that
  // caused it, never after the next one.
  EXPECT_EQ(Log(), Expected);
  EXPECT_EQ(Drain(WM_KEYFIRST, WM_KEYLAST), 0);
  // The text gives six events, for A down and up, Shift down, B down and up, and Shift up, each
  // with one WM_USER message.
  EXPECT_EQ(Drain(WM_USER, WM_USER), 6) << "messages outside the keyboard range stay queued";
  Transcript();
}

TEST_F(wait_test, WithoutWaitTheQueueIsLeftAlone) {
  EXPECT_TRUE(SendKeys("ab", false));
  // No WM_ entries appear because nothing was dispatched; the four key messages are still in the
  // queue. The outer parentheses keep the macro from splitting the list at its commas.
  EXPECT_EQ(Log(), (std::vector<std::string>{"+A", "-A", "+B", "-B"}));
  EXPECT_EQ(Drain(WM_KEYFIRST, WM_KEYLAST), 4);
  EXPECT_EQ(Drain(WM_USER, WM_USER), 4);
  Transcript();
}

}  // namespace
