// The shell calls on the desktop: the program's icons, kept here per (window,
// id) with the checks the shell makes, shown by whichever tray piece this
// session uses; and the pointer, capture and foreground calls.
#include <cstring>
#include <map>
#include <utility>

#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/desktop/gui/desktop_gui_state.h"
#include "platform/desktop/desktop_pieces.h"
#include "platform/messages/messages.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/shell_backend.h"

namespace {

using IconKey = std::pair<HWND, UINT>;
std::map<IconKey, DesktopTrayIcon>& Icons() {
  static auto* I = new std::map<IconKey, DesktopTrayIcon>;  // GUI thread only
  return *I;
}

std::string TipText(const NOTIFYICONDATAA& Data) {
  return Cp1252ToUtf8(std::string(Data.szTip, strnlen(Data.szTip, sizeof Data.szTip)));
}

void Take(DesktopTrayIcon& Icon, const NOTIFYICONDATAA& Data) {
  if (Data.uFlags & NIF_MESSAGE) Icon.CallbackMessage = Data.uCallbackMessage;
  if (Data.uFlags & NIF_ICON) Icon.Icon = Data.hIcon;
  if (Data.uFlags & NIF_TIP) Icon.Tip = TipText(Data);
}

BOOL NotifyOnGuiThread(DWORD Message, const NOTIFYICONDATAA& Data) {
  auto& All = Icons();
  IconKey Key{Data.hWnd, Data.uID};
  auto It = All.find(Key);
  switch (Message) {
    case NIM_ADD: {
      if (It != All.end()) return FALSE;
      DesktopTrayIcon New;
      New.Wnd = Data.hWnd;
      New.Id = Data.uID;
      Take(New, Data);
      if (!DesktopTrayPiece().Add(New)) return FALSE;
      All.emplace(Key, std::move(New));
      return TRUE;
    }
    case NIM_MODIFY:
      if (It == All.end()) return FALSE;
      Take(It->second, Data);
      DesktopTrayPiece().Modify(It->second, Data.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP));
      return TRUE;
    case NIM_DELETE:
      if (It == All.end()) return FALSE;
      DesktopTrayPiece().Delete(It->second);
      DesktopTrayForgetClicks(Data.hWnd, Data.uID);
      All.erase(It);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

BOOL BackendShellNotifyIcon(DWORD Message, const NOTIFYICONDATAA& Data) {
  // The first GUI call of the program makes its thread the GUI thread.
  if (!DesktopGuiStart()) return FALSE;
  BOOL Result = FALSE;
  if (!DesktopRunOnGuiThread([&] { Result = NotifyOnGuiThread(Message, Data); })) return FALSE;
  return Result;
}

POINT BackendCursorPos() {
  POINT P{0, 0};
  DesktopRunOnGuiThread([&] {
    auto Host = DesktopHostClickPosition();
    P = Host ? *Host : DesktopPointerPosition();
  });
  return P;
}

// The program never captures the mouse: menus and dialogs are the toolkit's.
HWND BackendGetCapture() { return 0; }

// The tray's windows are hidden; there is nothing to bring forward, and a
// menu takes the input focus by itself.
BOOL BackendSetForegroundWindow(HWND Window) { return Window != 0 && IsWindow(Window); }

HWND BackendGetActiveWindow() {
  HWND Active = 0;
  DesktopRunOnGuiThread([&] { Active = DesktopActiveForm(); });
  return Active;
}
