/*
 * Answers the program's keyboard calls by combining fixed tables built at compile time, the back
 * end, and one key-state table for each thread. Event injection, the active layout's key codes and
 * the final key release go straight to the back end. Scan codes and US key codes come from the
 * constant tables and need no back end. Key-state reads prefer what the back end follows live
 * where one key is asked for, and otherwise use the calling thread's table, which the back end
 * fills on first use.
 */
#include "platform/keyboard/keyboard.h"

#include <array>
#include <cstring>

#include "platform/backend/backend.h"

namespace {

// Set-1 scan codes by virtual key; 0 where a PC keyboard has no such key.
constexpr std::array<BYTE, 256> MakeScanCodes() {
  std::array<BYTE, 256> s{};
  s[VK_CANCEL] = 0x46;
  s[VK_BACK] = 0x0E;
  s[VK_TAB] = 0x0F;
  s[VK_CLEAR] = 0x4C;
  s[VK_RETURN] = 0x1C;
  s[VK_SHIFT] = 0x2A;
  s[VK_CONTROL] = 0x1D;
  s[VK_MENU] = 0x38;
  s[VK_CAPITAL] = 0x3A;
  s[VK_ESCAPE] = 0x01;
  s[VK_SPACE] = 0x39;
  s[VK_PRIOR] = 0x49;
  s[VK_NEXT] = 0x51;
  s[VK_END] = 0x4F;
  s[VK_HOME] = 0x47;
  s[VK_LEFT] = 0x4B;
  s[VK_UP] = 0x48;
  s[VK_RIGHT] = 0x4D;
  s[VK_DOWN] = 0x50;
  s[VK_SNAPSHOT] = 0x54;
  s[VK_INSERT] = 0x52;
  s[VK_DELETE] = 0x53;
  // Digit row: "1".."9" are 0x02..0x0A, "0" is 0x0B.
  for (int d = 1; d <= 9; ++d) s['0' + d] = static_cast<BYTE>(0x01 + d);
  s['0'] = 0x0B;
  // Letter codes follow the position of the key on the board, not the alphabet, so they need a
  // table: 'A' is 0x1E and its neighbour 'S' is 0x1F.
  constexpr BYTE Letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int l = 0; l < 26; ++l) s['A' + l] = Letters[l];
  s[VK_LWIN] = 0x5B;
  s[VK_RWIN] = 0x5C;
  s[VK_APPS] = 0x5D;
  // Keypad digits share their codes with the navigation keys: keypad 7 and Home are both 0x47. The
  // table therefore cannot be inverted to find a virtual key.
  constexpr BYTE Keypad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  for (int k = 0; k < 10; ++k) s[VK_NUMPAD0 + k] = Keypad[k];
  s[VK_MULTIPLY] = 0x37;
  s[VK_ADD] = 0x4E;
  s[VK_SUBTRACT] = 0x4A;
  s[VK_DECIMAL] = 0x53;
  s[VK_DIVIDE] = 0x35;
  // F1..F10 are 0x3B..0x44, F11 and F12 0x57 and 0x58, F13..F23 0x64..0x6E.
  for (int f = 0; f < 10; ++f) s[VK_F1 + f] = static_cast<BYTE>(0x3B + f);
  s[VK_F11] = 0x57;
  s[VK_F12] = 0x58;
  for (int f = 0; f < 11; ++f) s[VK_F13 + f] = static_cast<BYTE>(0x64 + f);
  s[VK_F24] = 0x76;
  s[VK_NUMLOCK] = 0x45;
  s[VK_SCROLL] = 0x46;
  s[VK_LSHIFT] = 0x2A;
  s[VK_RSHIFT] = 0x36;
  s[VK_LCONTROL] = 0x1D;
  // Left and right Ctrl, like left and right Alt, get the same code because the extended prefix
  // that tells them apart is not part of the result.
  s[VK_RCONTROL] = 0x1D;
  s[VK_LMENU] = 0x38;
  s[VK_RMENU] = 0x38;
  s[VK_OEM_1] = 0x27;
  s[VK_OEM_PLUS] = 0x0D;
  s[VK_OEM_COMMA] = 0x33;
  s[VK_OEM_MINUS] = 0x0C;
  s[VK_OEM_PERIOD] = 0x34;
  s[VK_OEM_2] = 0x35;
  s[VK_OEM_3] = 0x29;
  s[VK_OEM_4] = 0x1A;
  s[VK_OEM_5] = 0x2B;
  s[VK_OEM_6] = 0x1B;
  s[VK_OEM_7] = 0x28;
  s[VK_OEM_102] = 0x56;
  return s;
}

constexpr std::array<BYTE, 256> ScanCodes = MakeScanCodes();

struct ThreadKeyTable {
  bool Filled = false;
  BYTE State[256] = {};
};

// Filled on first use so that the back end is asked on the thread that needs it.
BYTE* ThreadTable() {
  thread_local ThreadKeyTable Table;
  if (!Table.Filled) {
    Backend().InitKeyState(Table.State);
    Table.Filled = true;
  }
  return Table.State;
}

// US layout, printable ASCII 0x20..0x7E.
constexpr std::array<WORD, 95> MakeUsPrintable() {
  std::array<WORD, 95> k{};
  // Each entry has the layout of a VkKeyScan answer: virtual key in the low byte, 0x100 added for
  // Shift. The index is the character minus 0x20, so '!' (0x21) is entry 1.
  auto Set = [&k](char c, WORD Code) { k[static_cast<unsigned char>(c) - 0x20] = Code; };
  for (char c = 'a'; c <= 'z'; ++c) Set(c, static_cast<WORD>(c - 'a' + 'A'));
  for (char c = 'A'; c <= 'Z'; ++c) Set(c, static_cast<WORD>(0x100 | c));
  for (char c = '0'; c <= '9'; ++c) Set(c, static_cast<WORD>(c));
  // The position in the string is the digit whose key gives the character: '%' is at 5, so its
  // code is 0x100 | '5' = 0x0135.
  const char* ShiftedDigits = ")!@#$%^&*(";
  for (int d = 0; d < 10; ++d) Set(ShiftedDigits[d], static_cast<WORD>(0x100 | ('0' + d)));
  Set(' ', VK_SPACE);
  const struct {
    char Plain, Shifted;
    BYTE Vk;
  } Punctuation[] = {{';', ':', VK_OEM_1},      {'=', '+', VK_OEM_PLUS},   {',', '<', VK_OEM_COMMA},
                     {'-', '_', VK_OEM_MINUS},  {'.', '>', VK_OEM_PERIOD}, {'/', '?', VK_OEM_2},
                     {'`', '~', VK_OEM_3},      {'[', '{', VK_OEM_4},      {'\\', '|', VK_OEM_5},
                     {']', '}', VK_OEM_6},      {'\'', '"', VK_OEM_7}};
  for (const auto& p : Punctuation) {
    Set(p.Plain, p.Vk);
    Set(p.Shifted, static_cast<WORD>(0x100 | p.Vk));
  }
  return k;
}

constexpr std::array<WORD, 95> UsPrintable = MakeUsPrintable();

}  // namespace

void keybd_event(BYTE Vk, BYTE Scan, DWORD Flags, UINT_PTR /*ExtraInfo*/) {
  Backend().KeyEvent(Vk, Scan, Flags);
}

UINT MapVirtualKeyA(UINT Code, UINT MapType) {
  // The range check also keeps the index inside the 256 entries.
  if (MapType != MAPVK_VK_TO_VSC || Code > 0xFF) return 0;
  return ScanCodes[Code];
}

SHORT VkKeyScanA(char Ch) { return Backend().VkKeyScan(Ch); }

SHORT VkKeyScanW(char32_t Ch) { return Backend().VkKeyScanW(Ch); }

// Control characters without a key of their own become Ctrl with a key: 0x03 gives 0x0200 | 'C' =
// 0x0243. NUL looks up '@', whose entry already holds Shift (0x0132), and so gives 0x0332.
SHORT UsKeyScan(char32_t Ch) {
  constexpr int Ctrl = 0x0200;
  if (Ch >= 0x20 && Ch <= 0x7E) return static_cast<SHORT>(UsPrintable[Ch - 0x20]);
  // These cases must come before the Ctrl+letter range below, which would otherwise turn CR (0x0D)
  // into Ctrl+M.
  switch (Ch) {
    case '\r': return VK_RETURN;
    case '\n': return Ctrl | VK_RETURN;
    case '\t': return VK_TAB;
    case '\b': return VK_BACK;
    case 0x1B: return VK_ESCAPE;
    case 0x7F: return Ctrl | VK_BACK;
    default: break;
  }
  if (Ch >= 0x01 && Ch <= 0x1A) return static_cast<SHORT>(Ctrl | ('A' + Ch - 1));
  // NUL and 0x1C..0x1F: Ctrl with @ \ ] ^ _.
  if (Ch == 0x00 || (Ch >= 0x1C && Ch <= 0x1F)) return static_cast<SHORT>(Ctrl | UsPrintable[Ch + 0x40 - 0x20]);
  return -1;
}

SHORT GetKeyState(int Vk) {
  if (Vk < 0 || Vk > 0xFF) return 0;
  SHORT Live = 0;
  if (Backend().LiveKeyState(Vk, Live)) return Live;
  BYTE Entry = ThreadTable()[Vk];
  // Moves the table's down bit from bit 7 to bit 15 and keeps the toggle in bit 0: an entry of
  // 0x81 becomes 0x8001.
  return static_cast<SHORT>(((Entry & 0x80) ? 0x8000 : 0) | (Entry & 0x01));
}

BOOL GetKeyboardState(BYTE* State) {
  if (State == nullptr) return FALSE;
  std::memcpy(State, ThreadTable(), 256);
  return TRUE;
}

// Changes the calling thread's table alone. For a key the back end follows live, GetKeyState goes
// on answering the live state.
BOOL SetKeyboardState(const BYTE* State) {
  if (State == nullptr) return FALSE;
  std::memcpy(ThreadTable(), State, 256);
  return TRUE;
}

void ReleaseInjectedKeys() { Backend().ReleaseKeys(); }
