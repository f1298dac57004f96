#include "platform/shell/shell.h"

#include "platform/shell/shell_backend.h"

BOOL Shell_NotifyIconA(DWORD dwMessage, NOTIFYICONDATAA* lpData) {
  if (!lpData) return FALSE;
  if (dwMessage != NIM_ADD && dwMessage != NIM_MODIFY && dwMessage != NIM_DELETE) return FALSE;
  return BackendShellNotifyIcon(dwMessage, *lpData);
}

BOOL GetCursorPos(POINT* lpPoint) {
  if (!lpPoint) return FALSE;
  *lpPoint = BackendCursorPos();
  return TRUE;
}

HWND GetCapture() { return BackendGetCapture(); }

BOOL SetForegroundWindow(HWND hWnd) { return BackendSetForegroundWindow(hWnd); }

HWND GetActiveWindow() { return BackendGetActiveWindow(); }
