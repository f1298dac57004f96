// The keyboard calls: injecting key events, the layout's mapping of
// characters and keys, and each thread's table of key states.
#pragma once

#include "platform/types/wintypes.h"

// Appends one key event to the input stream of the focused window. Flags:
// KEYEVENTF_EXTENDEDKEY, KEYEVENTF_KEYUP. ExtraInfo is not delivered.
void keybd_event(BYTE Vk, BYTE Scan, DWORD Flags, UINT_PTR ExtraInfo);

// MapType MAPVK_VK_TO_VSC: the PC set-1 scan code of virtual key Code,
// without the 0xE0 prefix of extended keys; 0 for keys a PC keyboard lacks
// and for every other map type.
UINT MapVirtualKeyA(UINT Code, UINT MapType);

// Key code of a Windows-1252 character under the active layout: virtual key
// in the low byte, shift state (0x01 Shift, 0x02 Ctrl, 0x04 Alt) in the high
// byte; -1 (0xFFFF) when no key produces it.
SHORT VkKeyScanA(char Ch);

// The same for a Unicode character, given as a whole code point (not a
// UTF-16 unit). A character of Windows-1252 gets what VkKeyScanA gives its
// byte; others are typed where the back end can type them.
SHORT VkKeyScanW(char32_t Ch);

// What VkKeyScanW answers on a US keyboard, whatever the back end: for
// printable ASCII and for the control characters (CR, LF, TAB, BS, ESC, DEL,
// and Ctrl with the letter, or with @ [ \ ] ^ _, that gives each of the
// others); -1 for any other character. For back ends and tools that have
// no layout to ask.
SHORT UsKeyScan(char32_t Ch);

// State of one key: 0x8000 set while down, bit 0 the toggle. Taken live when
// the back end follows that key, else from the calling thread's table.
SHORT GetKeyState(int Vk);

// Copy the calling thread's 256-byte key-state table out of or into State
// (bit 7 of an entry: down, bit 0: toggled). A thread's table starts from
// what the back end sees. FALSE when State is null.
BOOL GetKeyboardState(BYTE* State);
BOOL SetKeyboardState(const BYTE* State);

// Releases every key and modifier injected and still down, and undoes any
// change made to the keyboard layout to type them; key events after it are
// dropped. Called on every way out of the program, so that no key stays held
// in the window system once the process is gone.
void ReleaseInjectedKeys();
