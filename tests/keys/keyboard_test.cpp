// The keyboard calls over the headless back end: scan codes, the US layout,
// per-thread key-state tables and the event recorder.
#include "platform/keyboard/keyboard.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/headless/keyboard.h"

namespace {

// Tests leave state behind, such as a held VK_LBUTTON or a NumLock start toggle, and rely on the
// reset at both ends so that the next test starts with nothing pressed.
class keyboard_test : public ::testing::Test {
 protected:
  void SetUp() override { ResetHeadlessKeyboard(); }
  void TearDown() override { ResetHeadlessKeyboard(); }
};

// Runs Body on a new thread, so that it starts with a fresh key-state table.
template <typename F>
void OnNewThread(F Body) {
  // Joining before the return keeps the caller's locals alive while Body uses them by reference,
  // and lets the caller read what Body wrote without a lock.
  std::thread t(Body);
  t.join();
}

TEST_F(keyboard_test, ScanCodesFollowThePcSet1) {
  // An expected scan code of 0 means that the key has none. VK_SCROLL and VK_CANCEL share 0x46, so
  // the mapping cannot be inverted. 0x141 has the low byte of 'A': a lookup that cut its argument
  // to a byte would return 0x1E here instead of 0.
  const struct {
    UINT Vk;
    UINT Scan;
  } Cases[] = {
      {'A', 0x1E},          {'Q', 0x10},        {'Z', 0x2C},        {'M', 0x32},       {'1', 0x02},
      {'9', 0x0A},          {'0', 0x0B},        {VK_ESCAPE, 0x01},  {VK_BACK, 0x0E},   {VK_TAB, 0x0F},
      {VK_RETURN, 0x1C},    {VK_SHIFT, 0x2A},   {VK_CONTROL, 0x1D}, {VK_MENU, 0x38},   {VK_SPACE, 0x39},
      {VK_CAPITAL, 0x3A},   {VK_F1, 0x3B},      {VK_F10, 0x44},     {VK_F11, 0x57},    {VK_F12, 0x58},
      {VK_F13, 0x64},       {VK_F16, 0x67},     {VK_NUMLOCK, 0x45}, {VK_SCROLL, 0x46}, {VK_CANCEL, 0x46},
      {VK_CLEAR, 0x4C},     {VK_HOME, 0x47},    {VK_UP, 0x48},      {VK_PRIOR, 0x49},  {VK_LEFT, 0x4B},
      {VK_RIGHT, 0x4D},     {VK_END, 0x4F},     {VK_DOWN, 0x50},    {VK_NEXT, 0x51},   {VK_INSERT, 0x52},
      {VK_DELETE, 0x53},    {VK_OEM_4, 0x1A},   {VK_OEM_6, 0x1B},   {VK_OEM_3, 0x29},  {VK_OEM_PLUS, 0x0D},
      {VK_PRINT, 0},        {VK_HELP, 0},       {0x00, 0},          {0xFF, 0},         {0x141, 0},
  };
  for (const auto& c : Cases) {
    EXPECT_EQ(MapVirtualKeyA(c.Vk, MAPVK_VK_TO_VSC), c.Scan) << "vk 0x" << std::hex << c.Vk;
  }
  // 'A' has scan code 0x1E under MAPVK_VK_TO_VSC, so the 0 here is due to the map type and not to
  // the key.
  EXPECT_EQ(MapVirtualKeyA('A', 1), 0u) << "only map type 0 is supported";
}

TEST_F(keyboard_test, UsLayoutMapsCharacters) {
  // The low byte of Key is the virtual key and the high byte holds the modifiers, 1 for Shift and
  // 2 for Ctrl. 'A' is 0x0141, Shift plus 0x41, and '\n' is 0x020D, Ctrl plus Enter. 0xFFFF stands
  // for a character that no key produces, as for the bytes from 0x80 up in this list.
  const struct {
    char Ch;
    WORD Key;
  } Cases[] = {
      {'a', 0x0041},  {'z', 0x005A},  {'A', 0x0141},  {'Z', 0x015A},  {'0', 0x0030},  {'9', 0x0039},
      {')', 0x0130},  {'!', 0x0131},  {'@', 0x0132},  {'^', 0x0136},  {'%', 0x0135},  {'(', 0x0139},
      {' ', 0x0020},  {'+', 0x01BB},  {'=', 0x00BB},  {'~', 0x01C0},  {'`', 0x00C0},  {'{', 0x01DB},
      {'[', 0x00DB},  {'}', 0x01DD},  {']', 0x00DD},  {'\\', 0x00DC}, {'|', 0x01DC},  {'"', 0x01DE},
      {'\'', 0x00DE}, {'?', 0x01BF},  {';', 0x00BA},  {':', 0x01BA},  {'_', 0x01BD},  {'.', 0x00BE},
      {'\r', 0x000D}, {'\n', 0x020D}, {'\t', 0x0009}, {'\b', 0x0008}, {'\x1B', 0x001B}, {'\x01', 0x0241},
      {'\x03', 0x0243}, {'\x1A', 0x025A}, {'\x7F', 0x0208}, {'\x80', 0xFFFF}, {'\xE9', 0xFFFF},
      {'\xFF', 0xFFFF},
  };
  for (const auto& c : Cases) {
    // The cast turns a SHORT result of -1 into 0xFFFF for the comparison. Masking with 0xFF keeps
    // a negative char from printing as a sign-extended number.
    EXPECT_EQ(static_cast<WORD>(VkKeyScanA(c.Ch)), c.Key) << "char 0x" << std::hex << (c.Ch & 0xFF);
  }
  // Every printable character has its own key code: a slip in the layout
  // table would give two of them the same one, or none.
  std::set<WORD> Seen;
  for (int c = 0x20; c <= 0x7E; ++c) {
    auto Key = static_cast<WORD>(VkKeyScanA(static_cast<char>(c)));
    EXPECT_NE(Key, 0xFFFF) << "char " << static_cast<char>(c);
    // insert() reports false in second when the code is already in the set, which is how a
    // repeated key shows up.
    EXPECT_TRUE(Seen.insert(Key).second) << "char " << static_cast<char>(c) << " repeats 0x" << std::hex << Key;
  }
}

TEST_F(keyboard_test, LiveModifiersAndButtonsComeFromTheBackEnd) {
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
  SetHeadlessKeyDown(VK_SHIFT, true);
  SetHeadlessKeyDown(VK_LBUTTON, true);
  EXPECT_LT(GetKeyState(VK_SHIFT), 0) << "down keys have the high bit set";
  // Only VK_SHIFT was set, so this expects the right-hand code to follow the generic one.
  EXPECT_LT(GetKeyState(VK_RSHIFT), 0);
  EXPECT_LT(GetKeyState(VK_LBUTTON), 0);
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
  EXPECT_EQ(GetKeyState(VK_RBUTTON), 0);
  // A live key ignores what the thread's table says about it.
  BYTE Table[256] = {};
  // The whole table is read first so that writing it back changes nothing but the Shift entry,
  // which now says "up" while the back end says "down".
  ASSERT_TRUE(GetKeyboardState(Table));
  Table[VK_SHIFT] = 0;
  ASSERT_TRUE(SetKeyboardState(Table));
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  SetHeadlessKeyDown(VK_SHIFT, false);
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
  // -1 and 256 lie just outside the 256 entries of the table and must read as neither down nor
  // toggled.
  EXPECT_EQ(GetKeyState(-1), 0);
  EXPECT_EQ(GetKeyState(256), 0);
}

TEST_F(keyboard_test, EachThreadHasItsOwnKeyStateTable) {
  // This has to come before the thread starts, because its table takes over the toggles when it is
  // made.
  SetHeadlessInitialToggle(VK_NUMLOCK, true);
  OnNewThread([] {
    EXPECT_EQ(GetKeyState(VK_NUMLOCK), 1) << "a new table starts from the back end's toggles";
    EXPECT_EQ(GetKeyState(VK_CAPITAL), 0);
    BYTE Table[256] = {};
    // A failed ASSERT in here returns from the lambda only, and the test body goes on after the
    // join.
    ASSERT_TRUE(GetKeyboardState(Table));
    EXPECT_EQ(Table[VK_NUMLOCK], 0x01);
    Table[VK_NUMLOCK] = 0x00;
    // 0x81 is the down bit 0x80 plus the toggle bit 0x01. GetKeyState moves the down bit to the
    // top of its SHORT, hence 0x8001 below. 'Q' is read from the table, unlike the live Shift key.
    Table[int{'Q'}] = 0x81;
    ASSERT_TRUE(SetKeyboardState(Table));
    EXPECT_EQ(GetKeyState(VK_NUMLOCK), 0);
    EXPECT_EQ(static_cast<WORD>(GetKeyState('Q')), 0x8001);
    // The inner thread runs while the outer one still holds its changed table, so both can be
    // compared: the inner one sees the start toggle, and the outer one still reads 0 afterwards.
    OnNewThread([] {
      EXPECT_EQ(GetKeyState(VK_NUMLOCK), 1) << "another thread's change is not seen";
      EXPECT_EQ(GetKeyState('Q'), 0);
    });
    EXPECT_EQ(GetKeyState(VK_NUMLOCK), 0);
  });
  EXPECT_FALSE(GetKeyboardState(nullptr));
  EXPECT_FALSE(SetKeyboardState(nullptr));
}

TEST_F(keyboard_test, EventsAreRecordedInOrderWithTheirThread) {
  std::vector<BYTE> Seen;
  // The handler runs next to the recorder, and Seen must end up with the same keys in the same
  // order. It needs no lock, since the second thread is joined before this one goes on.
  SetHeadlessKeyEventHandler([&Seen](const HeadlessKeyEvent& e) { Seen.push_back(e.Vk); });
  keybd_event('A', 0x1E, 0, 42);
  keybd_event(VK_LEFT, 0x4B, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
  std::thread::id Other;
  OnNewThread([&Other] {
    Other = std::this_thread::get_id();
    keybd_event(VK_TAB, 0x0F, KEYEVENTF_KEYUP, 0);
  });
  auto Events = HeadlessKeyEvents();
  // ASSERT stops the test when the size is wrong, so the indexing below cannot run past the end.
  ASSERT_EQ(Events.size(), 3u);
  EXPECT_EQ(Events[0].Vk, 'A');
  EXPECT_EQ(Events[0].Scan, 0x1E);
  EXPECT_EQ(Events[0].Flags, 0u);
  EXPECT_EQ(Events[0].Thread, std::this_thread::get_id());
  EXPECT_EQ(Events[1].Vk, VK_LEFT);
  EXPECT_EQ(Events[1].Flags, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP);
  EXPECT_EQ(Events[2].Vk, VK_TAB);
  EXPECT_EQ(Events[2].Thread, Other);
  EXPECT_EQ(Seen, (std::vector<BYTE>{'A', VK_LEFT, VK_TAB}));
  ClearHeadlessKeyEvents();
  EXPECT_TRUE(HeadlessKeyEvents().empty());
}

}  // namespace
