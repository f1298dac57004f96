/*
 * Plays the desktop shell from a single locked State: tests set the pointer, capture and active
 * window that the Backend functions return, and read back the icon calls and foreground requests
 * those functions log. The setters only store values; nothing here derives one field from another.
 */
#include "platform/headless/shell.h"

#include <mutex>

#include "platform/shell/shell_backend.h"

namespace {

struct State {
  std::mutex Lock;
  std::vector<HeadlessShellCall> Calls;
  HeadlessShellHandler Handler;
  POINT Cursor{0, 0};
  HWND Capture = 0;
  HWND Active = 0;
  std::vector<HWND> Foreground;
};

State& Shell() {
  static auto* S = new State;  // never destroyed: other threads may still call at exit
  return *S;
}

}  // namespace

void SetHeadlessShellHandler(HeadlessShellHandler Handler) {
  std::lock_guard G(Shell().Lock);
  Shell().Handler = std::move(Handler);
}

std::vector<HeadlessShellCall> HeadlessShellCalls() {
  std::lock_guard G(Shell().Lock);
  return Shell().Calls;
}

void ClearHeadlessShellCalls() {
  std::lock_guard G(Shell().Lock);
  Shell().Calls.clear();
}

void SetHeadlessCursorPos(POINT Pos) {
  std::lock_guard G(Shell().Lock);
  Shell().Cursor = Pos;
}

void SetHeadlessCapture(HWND Window) {
  std::lock_guard G(Shell().Lock);
  Shell().Capture = Window;
}

void SetHeadlessActiveWindow(HWND Window) {
  std::lock_guard G(Shell().Lock);
  Shell().Active = Window;
}

std::vector<HWND> HeadlessForegroundWindows() {
  std::lock_guard G(Shell().Lock);
  return Shell().Foreground;
}

void ResetHeadlessShell() {
  std::lock_guard G(Shell().Lock);
  Shell().Calls.clear();
  Shell().Handler = nullptr;
  Shell().Cursor = {0, 0};
  Shell().Capture = 0;
  Shell().Active = 0;
  Shell().Foreground.clear();
}

BOOL BackendShellNotifyIcon(DWORD Message, const NOTIFYICONDATAA& Data) {
  HeadlessShellHandler Answer;
  {
    std::lock_guard G(Shell().Lock);
    // Logged before the handler answers, so calls the handler makes fail are in the log too.
    Shell().Calls.push_back({Message, Data});
    Answer = Shell().Handler;
  }
  // Runs on a copy with the lock released, because the mutex is not recursive and a handler may
  // itself call functions such as HeadlessShellCalls.
  return Answer ? Answer(Message, Data) : TRUE;
}

POINT BackendCursorPos() {
  std::lock_guard G(Shell().Lock);
  return Shell().Cursor;
}

HWND BackendGetCapture() {
  std::lock_guard G(Shell().Lock);
  return Shell().Capture;
}

// Each request is logged, window 0 included, but only a non-zero window reports success. Active
// stays as the test set it.
BOOL BackendSetForegroundWindow(HWND Window) {
  std::lock_guard G(Shell().Lock);
  Shell().Foreground.push_back(Window);
  return Window != 0;
}

HWND BackendGetActiveWindow() {
  std::lock_guard G(Shell().Lock);
  return Shell().Active;
}
