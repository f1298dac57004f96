// Headless shell: every Shell_NotifyIconA record is copied into a log and
// answered by the test's handler (success when none is set); the pointer
// position, capture and active window are whatever the test sets, and
// SetForegroundWindow calls are logged. Safe from any thread.
#pragma once

#include <functional>
#include <vector>

#include "platform/shell/shell.h"

struct HeadlessShellCall {
  DWORD Message;          // NIM_ADD, NIM_MODIFY or NIM_DELETE
  NOTIFYICONDATAA Data;   // the record as it stood at the call
};

using HeadlessShellHandler = std::function<BOOL(DWORD Message, const NOTIFYICONDATAA& Data)>;

// Replaces the answering handler; an empty one answers TRUE.
void SetHeadlessShellHandler(HeadlessShellHandler Handler);
std::vector<HeadlessShellCall> HeadlessShellCalls();
void ClearHeadlessShellCalls();

void SetHeadlessCursorPos(POINT Pos);
void SetHeadlessCapture(HWND Window);
void SetHeadlessActiveWindow(HWND Window);
std::vector<HWND> HeadlessForegroundWindows();

// Back to the start: no calls logged, default handler, pointer at 0, 0, no
// capture, no active window.
void ResetHeadlessShell();
