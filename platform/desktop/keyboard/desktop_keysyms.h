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

// Keysyms that type Windows-1252 character Ch, preferred one first (the one
// to bind to a key); 0 when Ch is a control character or unassigned.
std::size_t CharKeysyms(unsigned char Ch, Keysym (&Syms)[2]);

// The printable Windows-1252 character that Sym types, or -1.
int KeysymToChar(Keysym Sym);

// The other case of Windows-1252 character Ch (é for É, Ÿ for ÿ), or Ch
// itself when it has none.
unsigned char OtherCase(unsigned char Ch);

// Virtual keys that Windows leaves unassigned, handed out to keys and
// characters that have no virtual key of their own.
std::span<const BYTE> SpareVirtualKeys();
