// What a back end supplies for the shell calls of shell.h. Records arrive
// checked for null; everything else is the back end's to judge.
#pragma once

#include "platform/shell/shell.h"

// NIM_ADD, NIM_MODIFY or NIM_DELETE of the icon (Data.hWnd, Data.uID).
// Data.szTip may lack its terminator: read at most its 64 bytes. Mouse
// actions on an added icon reach Data.hWnd as Data.uCallbackMessage, posted
// with WParam uID and LParam the mouse message (WM_MOUSEMOVE ...
// WM_MBUTTONDBLCLK), a second press within the double-click time being
// reported as the double-click message instead of a button-down.
BOOL BackendShellNotifyIcon(DWORD Message, const NOTIFYICONDATAA& Data);

POINT BackendCursorPos();
HWND BackendGetCapture();
BOOL BackendSetForegroundWindow(HWND Window);
HWND BackendGetActiveWindow();
