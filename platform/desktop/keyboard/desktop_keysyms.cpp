/*
 * Translates between Windows virtual keys, Windows-1252 characters and X keysyms, using constant
 * tables and pure functions that keep no state. Three of the calls hand out views of the tables.
 * CharKeysyms goes from a character to its keysyms, by arithmetic for the ASCII and Latin-1 ranges
 * and by table for 0x80..0x9F. KeysymToChar goes the other way by running CharKeysyms over the
 * upper half, so both directions agree by construction.
 */
#include "platform/desktop/keyboard/desktop_keysyms.h"

// The publishing and technical keysyms (dashes, quotes, the florin) are not
// defined by default.
#define XK_PUBLISHING
#define XK_TECHNICAL
#include <X11/keysym.h>

#include <array>

namespace {

// Keep the rows in ascending virtual-key order, as the header promises. Keysyms repeat: XK_Print
// stands under VK_PRINT and VK_SNAPSHOT, XK_Shift_L under VK_SHIFT and VK_LSHIFT, so a search by
// keysym can match more than one row.
constexpr NamedVirtualKey Named[] = {
    {VK_CANCEL, XK_Break},     {VK_BACK, XK_BackSpace},   {VK_TAB, XK_Tab},
    {VK_CLEAR, XK_Clear},      {VK_RETURN, XK_Return},    {VK_SHIFT, XK_Shift_L},
    {VK_CONTROL, XK_Control_L}, {VK_MENU, XK_Alt_L},      {VK_PAUSE, XK_Pause},
    {VK_CAPITAL, XK_Caps_Lock}, {VK_ESCAPE, XK_Escape},   {VK_SPACE, XK_space},
    {VK_PRIOR, XK_Prior},      {VK_NEXT, XK_Next},        {VK_END, XK_End},
    {VK_HOME, XK_Home},        {VK_LEFT, XK_Left},        {VK_UP, XK_Up},
    {VK_RIGHT, XK_Right},      {VK_DOWN, XK_Down},        {0x29, XK_Select},
    // PRTSC names VK_PRINT; on a PC keyboard that is the Print Screen key.
    {VK_PRINT, XK_Print},      {0x2B, XK_Execute},        {VK_SNAPSHOT, XK_Print},
    {VK_INSERT, XK_Insert},    {VK_DELETE, XK_Delete},    {VK_HELP, XK_Help},
    {VK_LWIN, XK_Super_L},     {VK_RWIN, XK_Super_R},     {VK_APPS, XK_Menu},
    {VK_NUMPAD0, XK_KP_0},     {VK_NUMPAD0 + 1, XK_KP_1}, {VK_NUMPAD0 + 2, XK_KP_2},
    {VK_NUMPAD0 + 3, XK_KP_3}, {VK_NUMPAD0 + 4, XK_KP_4}, {VK_NUMPAD0 + 5, XK_KP_5},
    {VK_NUMPAD0 + 6, XK_KP_6}, {VK_NUMPAD0 + 7, XK_KP_7}, {VK_NUMPAD0 + 8, XK_KP_8},
    {VK_NUMPAD0 + 9, XK_KP_9}, {VK_MULTIPLY, XK_KP_Multiply}, {VK_ADD, XK_KP_Add},
    {0x6C, XK_KP_Separator},   {VK_SUBTRACT, XK_KP_Subtract}, {VK_DECIMAL, XK_KP_Decimal},
    {VK_DIVIDE, XK_KP_Divide}, {VK_F1, XK_F1},            {VK_F2, XK_F2},
    {VK_F3, XK_F3},            {VK_F4, XK_F4},            {VK_F5, XK_F5},
    {VK_F6, XK_F6},            {VK_F7, XK_F7},            {VK_F8, XK_F8},
    {VK_F9, XK_F9},            {VK_F10, XK_F10},          {VK_F11, XK_F11},
    {VK_F12, XK_F12},          {VK_F13, XK_F13},          {VK_F14, XK_F14},
    {VK_F15, XK_F15},          {VK_F16, XK_F16},          {VK_F16 + 1, XK_F17},
    {VK_F16 + 2, XK_F18},      {VK_F16 + 3, XK_F19},      {VK_F16 + 4, XK_F20},
    {VK_F16 + 5, XK_F21},      {VK_F16 + 6, XK_F22},      {VK_F16 + 7, XK_F23},
    {VK_F24, XK_F24},          {VK_NUMLOCK, XK_Num_Lock}, {VK_SCROLL, XK_Scroll_Lock},
    {VK_LSHIFT, XK_Shift_L},   {VK_RSHIFT, XK_Shift_R},   {VK_LCONTROL, XK_Control_L},
    {VK_RCONTROL, XK_Control_R}, {VK_LMENU, XK_Alt_L},    {VK_RMENU, XK_Alt_R},
};

// XK_less and XK_greater occur twice, on the comma and period keys and again on VK_OEM_102, so a
// search by keysym from the front meets the comma and period keys first.
constexpr OemVirtualKey Oem[] = {
    {VK_OEM_1, XK_semicolon, XK_colon},       {VK_OEM_PLUS, XK_equal, XK_plus},
    {VK_OEM_COMMA, XK_comma, XK_less},        {VK_OEM_MINUS, XK_minus, XK_underscore},
    {VK_OEM_PERIOD, XK_period, XK_greater},   {VK_OEM_2, XK_slash, XK_question},
    {VK_OEM_3, XK_grave, XK_asciitilde},      {VK_OEM_4, XK_bracketleft, XK_braceleft},
    {VK_OEM_5, XK_backslash, XK_bar},         {VK_OEM_6, XK_bracketright, XK_braceright},
    {VK_OEM_7, XK_apostrophe, XK_quotedbl},   {VK_OEM_102, XK_less, XK_greater},
};

// Windows-1252 0x80..0x9F: the Unicode character and, where X has one, its
// older named keysym. 0 marks the five unassigned codes.
struct HighChar {
  unsigned Unicode;
  Keysym Legacy;
};
// Indexed by code minus 0x80, so the empty rows must stay to keep later ones in place: 0x85 reads
// High[5], the ellipsis 0x2026.
constexpr HighChar High[32] = {
    {0x20AC, XK_EuroSign},   {0, 0},
    {0x201A, XK_singlelowquotemark}, {0x0192, XK_function},
    {0x201E, XK_doublelowquotemark}, {0x2026, XK_ellipsis},
    {0x2020, XK_dagger},     {0x2021, XK_doubledagger},
    {0x02C6, 0},             {0x2030, XK_permille},
    {0x0160, XK_Scaron},     {0x2039, 0},
    {0x0152, XK_OE},         {0, 0},
    {0x017D, XK_Zcaron},     {0, 0},
    {0, 0},                  {0x2018, XK_leftsinglequotemark},
    {0x2019, XK_rightsinglequotemark}, {0x201C, XK_leftdoublequotemark},
    {0x201D, XK_rightdoublequotemark}, {0x2022, XK_enfilledcircbullet},
    {0x2013, XK_endash},     {0x2014, XK_emdash},
    {0x02DC, 0},             {0x2122, XK_trademark},
    {0x0161, XK_scaron},     {0x203A, 0},
    {0x0153, XK_oe},         {0, 0},
    {0x017E, XK_zcaron},     {0x0178, XK_Ydiaeresis},
};

// X's encoding for any Unicode character: 0x20AC becomes 0x010020AC. Code points stay below
// 0x01000000, so the OR never overlaps the marker bit.
constexpr Keysym UnicodeKeysym(unsigned Code) { return 0x01000000 | Code; }

// 0x88..0x8F and 0x97..0x9F are unassigned, 0xC1..0xDA reserved, 0x0E..0x0F,
// 0x3A..0x40 and 0xE8 undefined.
constexpr auto MakeSpareVks() {
  // The size is the sum of the ranges below: 2 + 7 + 8 + 9 + 26 + 1 = 53. Change it together with
  // them.
  std::array<BYTE, 53> v{};
  std::size_t n = 0;
  for (int k = 0x0E; k <= 0x0F; ++k) v[n++] = static_cast<BYTE>(k);
  for (int k = 0x3A; k <= 0x40; ++k) v[n++] = static_cast<BYTE>(k);
  for (int k = 0x88; k <= 0x8F; ++k) v[n++] = static_cast<BYTE>(k);
  for (int k = 0x97; k <= 0x9F; ++k) v[n++] = static_cast<BYTE>(k);
  for (int k = 0xC1; k <= 0xDA; ++k) v[n++] = static_cast<BYTE>(k);
  v[n++] = 0xE8;
  return v;
}
constexpr auto SpareVks = MakeSpareVks();
// With too few entries the last element stays 0 and this fails; with too many, the write past the
// end already stops the constant evaluation.
static_assert(SpareVks.back() == 0xE8, "spare virtual-key table is full");

}  // namespace

// The spans point at static tables, so callers may keep them for the life of the program.
std::span<const NamedVirtualKey> NamedVirtualKeys() { return Named; }

std::span<const OemVirtualKey> OemVirtualKeys() { return Oem; }

std::span<const BYTE> SpareVirtualKeys() { return SpareVks; }

// Only the first returned-count elements of Syms are written; the caller must not read the others.
std::size_t CharKeysyms(unsigned char Ch, Keysym (&Syms)[2]) {
  if ((Ch >= 0x20 && Ch <= 0x7E) || Ch >= 0xA0) {
    // Latin-1 keysyms equal the character's code.
    Syms[0] = Ch;
    // The Unicode form is a second spelling of the same character: 'A' gives 0x41 and 0x01000041.
    Syms[1] = UnicodeKeysym(Ch);
    return 2;
  }
  if (Ch >= 0x80 && Ch <= 0x9F) {
    const HighChar& h = High[Ch - 0x80];
    if (h.Unicode == 0) return 0;
    // No older name exists, so the Unicode form is the only one: 0x88 gives just 0x010002C6.
    if (h.Legacy == 0) {
      Syms[0] = UnicodeKeysym(h.Unicode);
      return 1;
    }
    Syms[0] = h.Legacy;
    Syms[1] = UnicodeKeysym(h.Unicode);
    return 2;
  }
  // Control characters and 0x7F end up here.
  return 0;
}

unsigned char OtherCase(unsigned char Ch) {
  if (Ch >= 'a' && Ch <= 'z') return static_cast<unsigned char>(Ch - 0x20);
  if (Ch >= 'A' && Ch <= 'Z') return static_cast<unsigned char>(Ch + 0x20);
  // Latin-1 letters: 0xC0..0xDE and 0xE0..0xFE, except the multiplication
  // and division signs.
  if (Ch >= 0xC0 && Ch <= 0xDE && Ch != 0xD7) return static_cast<unsigned char>(Ch + 0x20);
  // 0xFF is left out because its capital is 0x9F, not 0xDF; the switch pairs those two. 0xDF
  // itself lies between the two ranges and comes back unchanged.
  if (Ch >= 0xE0 && Ch <= 0xFE && Ch != 0xF7) return static_cast<unsigned char>(Ch - 0x20);
  switch (Ch) {
    case 0x8A: return 0x9A;  // Š š
    case 0x9A: return 0x8A;
    case 0x8C: return 0x9C;  // Œ œ
    case 0x9C: return 0x8C;
    case 0x8E: return 0x9E;  // Ž ž
    case 0x9E: return 0x8E;
    case 0x9F: return 0xFF;  // Ÿ ÿ
    case 0xFF: return 0x9F;
    default: return Ch;
  }
}

int KeysymToChar(Keysym Sym) {
  if ((Sym >= 0x20 && Sym <= 0x7E) || (Sym >= 0xA0 && Sym <= 0xFF)) return static_cast<int>(Sym);
  // Finds the named keysyms of 0x80..0x9F and the Unicode forms from 0x80 up, such as 0x010000E9
  // for 0xE9. The counter is an int because an unsigned char would wrap at 0xFF and never end the
  // loop.
  for (int c = 0x80; c <= 0xFF; ++c) {
    Keysym s[2];
    std::size_t n = CharKeysyms(static_cast<unsigned char>(c), s);
    for (std::size_t i = 0; i < n; ++i)
      if (s[i] == Sym) return c;
  }
  // The loop starts at 0x80, so Unicode forms of ASCII are handled here: 0x01000041 gives 0x41.
  if (Sym >= UnicodeKeysym(0x20) && Sym <= UnicodeKeysym(0x7E)) return static_cast<int>(Sym & 0xFF);
  return -1;
}
