// What a back end supplies for the keyboard: event injection, the layout's
// character-to-key mapping and the live state of keys it can see.
#pragma once

#include "platform/types/wintypes.h"

// Injects one key event (flags: KEYEVENTF_EXTENDEDKEY, KEYEVENTF_KEYUP).
// Called from any thread; events reach the focused window in call order.
void BackendKeyEvent(BYTE Vk, BYTE Scan, DWORD Flags);

// Key code for a Windows-1252 character under the active layout: virtual key
// in the low byte, shift state (0x01 Shift, 0x02 Ctrl, 0x04 Alt) in the high
// byte; 0xFFFF when no key produces it.
SHORT BackendVkKeyScan(char Ch);
// The same for any Unicode code point; 0xFFFF when the back end cannot type it.
SHORT BackendVkKeyScanW(char32_t Ch);

// Fills a thread's key-state table when that thread first uses it (toggle
// states such as NumLock start from what the back end sees).
void BackendInitKeyState(BYTE State[256]);

// Live state of Vk when the back end tracks it (0x8000 down, 0x0001
// toggled); false when the thread's own table is to be used instead.
bool BackendLiveKeyState(int Vk, SHORT& State);

// Releases every key the back end pressed and gives back whatever it changed
// in the layout; later key events are dropped. For the way out of the process.
void BackendReleaseKeys();
