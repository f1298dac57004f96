// MessageBoxA: a modal message box. Returns the button chosen (IDOK, ...).
// Callable from any thread; the caller is held until the box is closed.
#pragma once

#include "platform/types/wintypes.h"

int MessageBoxA(HWND Owner, LPCSTR Text, LPCSTR Caption, UINT Type);
