// Unit keysend: types a key-sequence text into the focused window.
//
// Plain characters are typed through the keyboard layout. "+", "^" and "%"
// hold Shift, Ctrl and Alt for the next key or "(...)" group, "~" is Enter,
// and "{NAME}" or "{NAME count}" sends a named key (or one character) count
// times; "{{}" and "{}}" type the braces. Errors in the text are shown in
// message boxes captioned "SendKeys", on the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/types/wintypes.h"

// Key code: virtual key in the low byte, shift state in the high byte
// (0x01 Shift, 0x02 Ctrl, 0x04 Alt; other bits ignored).
constexpr WORD NoKey = 0xFFFF;

struct TKeyName {
  std::string_view Name;  // upper-case ASCII
  BYTE VirtualKey;
};

// Sorted by Name, bytes compared unsigned, a prefix before its extensions,
// so that LookupKeyName can search it by halves.
inline constexpr std::array<TKeyName, 41> KeyNameTable = {{
    {"BACKSPACE", VK_BACK}, {"BKSP", VK_BACK},        {"BREAK", VK_CANCEL},   {"BS", VK_BACK},
    {"CAPSLOCK", VK_CAPITAL}, {"CLEAR", VK_CLEAR},    {"DEL", VK_DELETE},     {"DELETE", VK_DELETE},
    {"DOWN", VK_DOWN},      {"END", VK_END},          {"ENTER", VK_RETURN},   {"ESC", VK_ESCAPE},
    {"ESCAPE", VK_ESCAPE},  {"F1", VK_F1},            {"F10", VK_F10},        {"F11", VK_F11},
    {"F12", VK_F12},        {"F13", VK_F13},          {"F14", VK_F14},        {"F15", VK_F15},
    {"F16", VK_F16},        {"F2", VK_F2},            {"F3", VK_F3},          {"F4", VK_F4},
    {"F5", VK_F5},          {"F6", VK_F6},            {"F7", VK_F7},          {"F8", VK_F8},
    {"F9", VK_F9},          {"HELP", VK_HELP},        {"HOME", VK_HOME},      {"INS", VK_INSERT},
    {"LEFT", VK_LEFT},      {"NUMLOCK", VK_NUMLOCK},  {"PGDN", VK_NEXT},      {"PGUP", VK_PRIOR},
    {"PRTSC", VK_PRINT},    {"RIGHT", VK_RIGHT},      {"SCROLLLOCK", VK_SCROLL}, {"TAB", VK_TAB},
    {"UP", VK_UP},
}};

// A set of virtual keys, one bit per code, word w holding codes 32w..32w+31.
struct TKeySet {
  std::array<std::uint32_t, 8> Words;
  constexpr bool Contains(BYTE Vk) const { return (Words[Vk / 32] >> (Vk % 32)) & 1u; }
};

// Keys injected with KEYEVENTF_EXTENDEDKEY: Page Up, Page Down, End, Home,
// the four arrows, Insert and Delete.
inline constexpr TKeySet ExtendedKeySet = {{0, 0x61FE, 0, 0, 0, 0, 0, 0}};

// The state of one SendKeys call, shared by the primitives below.
struct TKeySendState {
  bool Wait = false;            // drain the thread's keyboard messages after each event
  bool InGroup = false;         // a "(" group is open: pending modifiers are kept
  bool ShiftPending = false;    // Shift was pressed by the text and is owed its release
  bool ControlPending = false;  // likewise Ctrl
  bool AltPending = false;      // likewise Alt
};

// Key code of a braced key name (already upper-cased) with shift state 0, or
// NoKey after the message "Invalid Key Name".
WORD LookupKeyName(std::string_view Name);

// One keybd_event; with State.Wait, then dispatches every keyboard message
// waiting in the calling thread's queue.
void InjectKeyEvent(TKeySendState& State, BYTE Vk, BYTE Scan, DWORD Flags);

// Count key-downs of Vk, each followed by its key-up when Release is set.
// VK_NUMLOCK instead flips NumLock's toggle in the calling thread's
// key-state table once, whatever Count and Release are, and sends nothing.
void PressKey(TKeySendState& State, BYTE Vk, WORD Count, bool Release);

// The key-up of Vk.
void ReleaseKey(TKeySendState& State, BYTE Vk);

// PressKey on the key code's virtual key, with the modifiers of its shift
// state pressed before (Shift, Ctrl, Alt) and released after, in that order.
void SendChord(TKeySendState& State, WORD Key, WORD Count, bool Release);

// Releases the modifiers the text left pending (Shift, Ctrl, Alt) unless a
// group is open.
void ReleasePendingModifiers(TKeySendState& State);

// Modal "SendKeys" message box with an OK button; returns when it is closed.
void ShowKeyMessage(std::string_view Text);

// Types Text (Windows-1252, up to its NUL). True once the whole text was
// read, even if some keys were rejected with a message; false for an empty
// or null text and after "No Close". A repeat count that is not an integer
// raises EConvertError. Modifiers the text leaves down are released before
// returning or raising.
bool SendKeys(const char* Text, bool Wait);
