// The desktop keyboard's own calls beyond the keyboard seam.
#pragma once

#include <vector>

#include "platform/types/wintypes.h"

// Releases the keys the sender holds down (Shift or Ctrl of a pending "+" or
// "^") and returns them, so that a message box answers the user's own keys;
// PressHeldKeysAgain puts them back when the box has closed.
std::vector<BYTE> LiftHeldKeys();
void PressHeldKeysAgain(const std::vector<BYTE>& Held);
