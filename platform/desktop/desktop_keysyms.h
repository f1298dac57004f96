// Our own keysym tables: which X keysym a named virtual key stands for, and
// which keysyms give a Windows-1252 character.
#pragma once

#include <X11/X.h>

#include <cstddef>
#include <span>

#include "platform/types/wintypes.h"

struct NamedVirtualKey {
  BYTE Vk;
  KeySym Sym;
};

// Keys known by name (function keys, navigation, modifiers, keypad...), in
// ascending virtual-key order.
std::span<const NamedVirtualKey> NamedVirtualKeys();

// The punctuation keys of the US layout: virtual key, unshifted and shifted
// keysym.
struct OemVirtualKey {
  BYTE Vk;
  KeySym Plain;
  KeySym Shifted;
};
std::span<const OemVirtualKey> OemVirtualKeys();

// Keysyms that type Windows-1252 character Ch, preferred one first (the one
// to bind to a key); 0 when Ch is a control character or unassigned.
std::size_t CharKeysyms(unsigned char Ch, KeySym (&Syms)[2]);

// The printable Windows-1252 character that Sym types, or -1.
int KeysymToChar(KeySym Sym);

// Virtual keys that Windows leaves unassigned, handed out to keys and
// characters that have no virtual key of their own.
std::span<const BYTE> SpareVirtualKeys();
