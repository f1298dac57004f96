// The desktop keyboard's own calls beyond the keyboard seam.
#pragma once

#include <string>
#include <vector>

#include "platform/types/wintypes.h"

// Releases the keys the sender holds down (Shift or Ctrl of a pending "+" or
// "^") and returns them, so that a message box answers the user's own keys;
// PressHeldKeysAgain puts them back when the box has closed.
std::vector<BYTE> LiftHeldKeys();
void PressHeldKeysAgain(const std::vector<BYTE>& Held);

// Opens the way keys are typed at start-up, so the program says at once
// which it is (on stderr), or why there is none: false, with the reason, in
// a Wayland session where neither the compositor's virtual keyboard nor
// uinput can be used. On X11 a failure is no error: the keyboard is tried
// again on first use, as before.
bool DesktopKeyboardStart(std::string* Error);
