// The shell and window-manager calls the tray icon uses: the notification
// area (Shell_NotifyIconA), the pointer position, mouse capture, and the
// foreground and active windows.
#pragma once

#include "platform/types/wintypes.h"

// The shell's icon record in its 88-byte form.
struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;               // window that receives uCallbackMessage
  UINT uID;                // icon id, unique per window
  UINT uFlags;             // NIF_* naming the fields below that are valid
  UINT uCallbackMessage;   // sent with WParam uID, LParam the mouse message
  HICON hIcon;
  char szTip[64];          // Windows-1252, zero-terminated
};
static_assert(sizeof(NOTIFYICONDATAA) == 88, "the shell's record is 88 bytes");

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;

constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

// Adds, modifies or deletes the icon (hWnd, uID). Non-zero on success;
// FALSE for a null record or an unknown message.
BOOL Shell_NotifyIconA(DWORD dwMessage, NOTIFYICONDATAA* lpData);

// The pointer's screen position; FALSE for a null argument.
BOOL GetCursorPos(POINT* lpPoint);

// The window that has captured the mouse, or 0.
HWND GetCapture();

// Brings hWnd's thread to the foreground; non-zero on success.
BOOL SetForegroundWindow(HWND hWnd);

// The active top-level window of the program, or 0.
HWND GetActiveWindow();
