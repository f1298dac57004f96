// The desktop keyboard in this process, against a private Xvfb: the layout's
// answers to VkKeyScanA, keys typed through spare key codes, the live
// modifier state and the NumLock indicator.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Status...) clash with its names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/keyboard/keyboard.h"
#include "tests/support/x11/x11_harness.h"

namespace {

// One server for the process: the keyboard keeps its connection for the
// life of the process, as the program does.
class desktop_keyboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      Server = new PrivateXvfb;
      setenv("DISPLAY", Server->Name().c_str(), 1);
    } catch (const std::exception& E) {
      StartError = E.what();
    }
  }
  static void TearDownTestSuite() {
    // As the program does on its way out, while the server is still there.
    ReleaseInjectedKeys();
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(Server, nullptr) << StartError;
    UseLayout("us", '[', 0x00DB);
  }

  // Waits for the keyboard to follow a layout switch: notifications arrive
  // on its connection asynchronously.
  static void UseLayout(const char* Layout, char Probe, SHORT Expected) {
    Server->SetLayout(Layout);
    EXPECT_TRUE(WaitFor([&] { return VkKeyScanA(Probe) == Expected; }))
        << Layout << ": " << std::hex << VkKeyScanA(Probe);
  }

  static void Tap(BYTE Vk) {
    keybd_event(Vk, 0, 0, 0);
    keybd_event(Vk, 0, KEYEVENTF_KEYUP, 0);
  }

  static PrivateXvfb* Server;
  static std::string StartError;
};
PrivateXvfb* desktop_keyboard::Server = nullptr;
std::string desktop_keyboard::StartError;

SHORT Scan(unsigned char Ch) { return VkKeyScanA(static_cast<char>(Ch)); }

bool InUnassignedRange(BYTE Vk) {
  return (Vk >= 0x0E && Vk <= 0x0F) || (Vk >= 0x3A && Vk <= 0x40) || (Vk >= 0x88 && Vk <= 0x8F) ||
         (Vk >= 0x97 && Vk <= 0x9F) || (Vk >= 0xC1 && Vk <= 0xDA) || Vk == 0xE8;
}

TEST_F(desktop_keyboard, ControlCharactersMapAsOnAUsKeyboard) {
  const struct {
    unsigned char Ch;
    int Key;
  } Cases[] = {{'\r', 0x000D}, {'\n', 0x020D}, {'\t', 0x0009}, {'\b', 0x0008}, {0x1B, 0x001B},
               {0x01, 0x0241}, {0x03, 0x0243}, {0x1A, 0x025A}, {0x1D, 0x02DD}, {0x7F, 0x0208}};
  for (const auto& C : Cases)
    EXPECT_EQ(static_cast<WORD>(Scan(C.Ch)), C.Key) << "character 0x" << std::hex << int(C.Ch);
  EXPECT_EQ(static_cast<WORD>(Scan(0x81)), 0xFFFF) << "unassigned in Windows-1252";
}

TEST_F(desktop_keyboard, VkKeyScanFollowsTheLiveLayout) {
  EXPECT_EQ(Scan('a'), 0x0041);
  EXPECT_EQ(Scan('A'), 0x0141);
  EXPECT_EQ(Scan('1'), 0x0031);
  EXPECT_EQ(Scan('!'), 0x0131);
  EXPECT_EQ(Scan('{'), 0x01DB);
  EXPECT_EQ(Scan(' '), 0x0020);

  // French: digits are shifted, "&" is the unshifted "1" key, "a" moved.
  UseLayout("fr", '1', 0x0131);
  EXPECT_EQ(Scan('&'), 0x0031);
  EXPECT_EQ(Scan(0xE9), 0x0032);  // é on the "2" key
  EXPECT_EQ(Scan('A'), 0x0141);

  // German: "z" and "y" swap places; ß has no US virtual key.
  UseLayout("de", 'z', 0x005A);
  SHORT SharpS = Scan(0xDF);
  EXPECT_EQ(SharpS & 0xFF00, 0);
  EXPECT_TRUE(InUnassignedRange(static_cast<BYTE>(SharpS))) << std::hex << SharpS;
  SHORT Hash = Scan('#');
  EXPECT_TRUE(InUnassignedRange(static_cast<BYTE>(Hash))) << std::hex << Hash;
  EXPECT_NE(Hash, SharpS);
}

TEST_F(desktop_keyboard, CharactersNoKeyProducesGetAnUnassignedVirtualKey) {
  // On a US layout: accented letters, the euro sign, and "@" on German
  // needs AltGr, which VkKeyScanA does not offer. A letter and its capital
  // share a key, the capital with Shift.
  const struct {
    unsigned char Ch;
    int Shift;
  } Cases[] = {{0xE9, 0}, {0xC9, 0x0100}, {0x80, 0}, {0x9C, 0}, {0x8C, 0x0100}};
  for (const auto& C : Cases) {
    SHORT Key = Scan(C.Ch);
    EXPECT_EQ(Key & 0xFF00, C.Shift) << std::hex << int(C.Ch);
    EXPECT_TRUE(InUnassignedRange(static_cast<BYTE>(Key))) << std::hex << int(C.Ch) << " -> " << Key;
    EXPECT_EQ(Scan(C.Ch), Key) << "stable while in use";
  }
  EXPECT_EQ(Scan(0xC9) & 0xFF, Scan(0xE9) & 0xFF);
  EXPECT_EQ(Scan(0x8C) & 0xFF, Scan(0x9C) & 0xFF);
  UseLayout("de", 'z', 0x005A);
  EXPECT_TRUE(InUnassignedRange(static_cast<BYTE>(Scan('@'))));
}

TEST_F(desktop_keyboard, ModifierStateIsReadFromTheServer) {
  for (BYTE Vk : {VK_SHIFT, VK_CONTROL, VK_MENU}) {
    EXPECT_EQ(GetKeyState(Vk) & 0x8000, 0) << int(Vk);
    keybd_event(Vk, 0, 0, 0);
    EXPECT_NE(GetKeyState(Vk) & 0x8000, 0) << int(Vk);
    keybd_event(Vk, 0, KEYEVENTF_KEYUP, 0);
    EXPECT_EQ(GetKeyState(Vk) & 0x8000, 0) << int(Vk);
  }
  EXPECT_EQ(Server->Modifiers(), 0u);
}

TEST_F(desktop_keyboard, NumLockStartsFromTheServerIndicator) {
  Server->Run("xdotool", {"key", "Num_Lock"});
  SHORT On = 0, Off = 0;
  std::thread([&] { On = GetKeyState(VK_NUMLOCK); }).join();
  Server->Run("xdotool", {"key", "Num_Lock"});
  std::thread([&] { Off = GetKeyState(VK_NUMLOCK); }).join();
  EXPECT_EQ(On & 1, 1);
  EXPECT_EQ(Off & 1, 0);
}

// Whether any key code of the server's map carries Sym, seen from a
// connection of the test's own.
bool ServerHasKeysym(KeySym Sym) {
  Display* Dpy = XOpenDisplay(nullptr);
  int Min, Max, PerCode;
  XDisplayKeycodes(Dpy, &Min, &Max);
  KeySym* Map = XGetKeyboardMapping(Dpy, static_cast<KeyCode>(Min), Max - Min + 1, &PerCode);
  bool Found = false;
  for (int i = 0; i < (Max - Min + 1) * PerCode; ++i) Found = Found || Map[i] == Sym;
  XFree(Map);
  XCloseDisplay(Dpy);
  return Found;
}

TEST_F(desktop_keyboard, UnmappedKeysAreTypedThroughASpareKeycodeThenRestored) {
  KeyRecorder Rec(*Server, KEYREC_PATH);
  ASSERT_FALSE(ServerHasKeysym(XK_F13)) << "a default server has no F13";
  Tap(VK_F13);
  Tap(VK_CLEAR);
  Tap(static_cast<BYTE>(Scan(0xE9)));
  Tap(VK_F12);
  std::vector<KeyRecord> Events = Rec.EventsThrough("F12");
  std::vector<std::string> Pressed;
  for (const KeyRecord& R : Events)
    if (R.Press) Pressed.push_back(R.Keysym);
  EXPECT_EQ(Pressed, (std::vector<std::string>{"F13", "Clear", "eacute", "F12"})) << Rec.Log();
  EXPECT_TRUE(WaitFor([] { return !ServerHasKeysym(XK_F13) && !ServerHasKeysym(XK_eacute); }))
      << "bindings are given back once idle";
}

TEST_F(desktop_keyboard, NoSpareKeycodeLeftGivesNoKey) {
  // Fill every empty key code from another client.
  Display* Dpy = XOpenDisplay(nullptr);
  int Min, Max, PerCode;
  XDisplayKeycodes(Dpy, &Min, &Max);
  KeySym* Map = XGetKeyboardMapping(Dpy, static_cast<KeyCode>(Min), Max - Min + 1, &PerCode);
  std::vector<int> Filled;
  for (int Code = Min; Code <= Max; ++Code) {
    bool Empty = true;
    for (int i = 0; i < PerCode; ++i) Empty = Empty && Map[(Code - Min) * PerCode + i] == NoSymbol;
    if (!Empty) continue;
    KeySym Sym = XK_F35;
    XChangeKeyboardMapping(Dpy, Code, 1, &Sym, 1);
    Filled.push_back(Code);
  }
  XFree(Map);
  XSync(Dpy, False);
  ASSERT_FALSE(Filled.empty());

  EXPECT_TRUE(WaitFor([] { return static_cast<WORD>(Scan(0xE9)) == 0xFFFF; })) << "é on US with no spare";
  EXPECT_EQ(Scan('e'), 0x0045) << "what the layout has still works";

  for (int Code : Filled) {
    KeySym Sym = NoSymbol;
    XChangeKeyboardMapping(Dpy, Code, 1, &Sym, 1);
  }
  XCloseDisplay(Dpy);
  EXPECT_TRUE(WaitFor([] { return static_cast<WORD>(Scan(0xE9)) != 0xFFFF; }));
}

}  // namespace
