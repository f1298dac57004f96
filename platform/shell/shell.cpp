/*
 * Forwards the tray icon, pointer and window calls to the object that Backend() returns, checking
 * pointers and the notification message first.
 */
#include "platform/shell/shell.h"

#include "platform/backend/backend.h"

BOOL Shell_NotifyIconA(DWORD dwMessage, NOTIFYICONDATAA* lpData) {
  // Tested first because the record is passed on by reference.
  if (!lpData) return FALSE;
  if (dwMessage != NIM_ADD && dwMessage != NIM_MODIFY && dwMessage != NIM_DELETE) return FALSE;
  return Backend().ShellNotifyIcon(dwMessage, *lpData);
}

BOOL GetCursorPos(POINT* lpPoint) {
  if (!lpPoint) return FALSE;
  *lpPoint = Backend().CursorPos();
  return TRUE;
}

HWND GetCapture() { return Backend().GetCapture(); }

BOOL SetForegroundWindow(HWND hWnd) { return Backend().SetForegroundWindow(hWnd); }

HWND GetActiveWindow() { return Backend().GetActiveWindow(); }
