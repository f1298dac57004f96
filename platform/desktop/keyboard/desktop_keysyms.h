// Our own keysym tables: which X keysym a named virtual key stands for, and
// which keysyms give a Windows-1252 character.
#pragma once

#include <cstddef>
#include <span>

#include "platform/desktop/keyboard/desktop_key_injector.h"
#include "platform/types/wintypes.h"

struct NamedVirtualKey {
  BYTE Vk;
  Keysym Sym;
};

// Keys known by name (function keys, navigation, modifiers, keypad...), in
// ascending virtual-key order.
std::span<const NamedVirtualKey> NamedVirtualKeys();

// The punctuation keys of the US layout: virtual key, unshifted and shifted
// keysym.
struct OemVirtualKey {
  BYTE Vk;
  Keysym Plain;
  Keysym Shifted;
};
std::span<const OemVirtualKey> OemVirtualKeys();

// The Unicode code point of Windows-1252 character Ch; 0 for the five
// unassigned codes (and for Ch 0).
char32_t Cp1252ToUnicode(unsigned char Ch);

// Keysyms that type code point Cp, preferred one first (the one to bind to a
// key): the older named keysym where X has one (Latin-1 is its own keysym,
// EuroSign, Scaron...), then the Unicode keysym 0x01000000 | Cp. Returns how
// many; 0 for control characters, surrogates and values beyond Unicode.
std::size_t CodePointKeysyms(char32_t Cp, Keysym (&Syms)[2]);

// Keysyms that type Windows-1252 character Ch, as above; 0 when Ch is a
// control character or unassigned.
std::size_t CharKeysyms(unsigned char Ch, Keysym (&Syms)[2]);

// The printable Windows-1252 character that Sym types, or -1.
int KeysymToChar(Keysym Sym);

// The other case of code point Cp (é for É, Ÿ for ÿ, ł for Ł), or Cp itself
// when it has none or we do not know it (scripts beyond Latin, Greek and
// Cyrillic type the same with or without Shift).
char32_t OtherCase(char32_t Cp);
bool IsUpperCase(char32_t Cp);

// Virtual keys that Windows leaves unassigned, handed out to keys and
// characters that have no virtual key of their own.
std::span<const BYTE> SpareVirtualKeys();
