// The window and message core: per-thread message queues, window classes and
// windows, written for this platform in the shape of the Windows calls.
//
// Threads: every thread gets its queue the first time it calls one of these
// functions. A window belongs to the thread that created it; its procedure
// runs only on that thread (sent messages from other threads are delivered
// while the owner is inside GetMessageA, PeekMessageA, WaitMessage or a
// SendMessageA of its own). When a thread ends, its queue and its windows go
// with it and senders still waiting on it get 0.
//
// Locks: no lock is held while a window procedure runs, so procedures may
// call any of these functions again, on any window.
#pragma once

#include "platform/types/wintypes.h"

// What CreateWindowExA asks of a class. The texts are copied at registration.
struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

// lParam of WM_NCCREATE and WM_CREATE: the arguments of CreateWindowExA.
struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};

using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

// Get/SetWindowLongA indexes. Values of 0 and up address the window's
// cbWndExtra bytes, one LONG_PTR at a time.
constexpr int GWL_WNDPROC = -4;
constexpr int GWL_HINSTANCE = -6;
constexpr int GWL_HWNDPARENT = -8;
constexpr int GWL_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWL_USERDATA = -21;

// Window styles.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

// GetMessageA/PeekMessageA window filter that selects only thread messages
// (those posted with no window).
constexpr HWND HWND_THREADMESSAGES = 0xFFFFFFFF;

// --- Window classes -------------------------------------------------------
// Class names compare without regard to ASCII case. A class is known by its
// name and instance handle.

// Registers a class; returns its atom, or 0 when the record is unusable
// (no name or procedure) or the class exists already.
ATOM RegisterClassA(const WNDCLASSA* WndClass);

// Fills WndClass with the class's record; FALSE when it does not exist.
// lpszClassName is set to ClassName; lpszMenuName points at the class's copy.
BOOL GetClassInfoA(HINSTANCE Instance, LPCSTR ClassName, WNDCLASSA* WndClass);

// Removes a class. FALSE when it does not exist or a window of it exists.
BOOL UnregisterClassA(LPCSTR ClassName, HINSTANCE Instance);

// --- Windows ------------------------------------------------------------
// Creates a window on the calling thread: finds the class (Instance first,
// then any instance), sends WM_NCCREATE (0 fails) and WM_CREATE (-1 fails,
// the window is destroyed), both with a CREATESTRUCTA. WS_VISIBLE and
// WS_DISABLED in Style set the initial states. A Parent must be a window;
// with WS_CHILD it is the parent, otherwise the owner. Returns 0 on failure.
HWND CreateWindowExA(DWORD ExStyle, LPCSTR ClassName, LPCSTR WindowName, DWORD Style, int X, int Y,
                     int Width, int Height, HWND Parent, HMENU Menu, HINSTANCE Instance, LPVOID Param);

// Destroys a window of the calling thread: WM_DESTROY to it, then its child
// and owned windows are destroyed (each receives WM_DESTROY and
// WM_NCDESTROY), then WM_NCDESTROY to it. Messages still queued for it are
// dropped and senders waiting on it get 0. FALSE for a window that does not
// exist, belongs to another thread or is already being destroyed.
BOOL DestroyWindow(HWND Wnd);

BOOL IsWindow(HWND Wnd);

// GWL_WNDPROC takes and gives the procedure's address (a WNDPROC cast to
// LONG_PTR); the new procedure gets every message from the next one on.
// Returns the previous value, 0 for an unknown window or index.
LONG_PTR SetWindowLongA(HWND Wnd, int Index, LONG_PTR NewLong);
LONG_PTR GetWindowLongA(HWND Wnd, int Index);

// The default procedure: WM_NCCREATE answers TRUE, WM_CLOSE destroys the
// window, everything else answers 0.
LRESULT DefWindowProcA(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

// EnableWindow sends WM_ENABLE when the state changes and returns TRUE when
// the window was disabled before.
BOOL IsWindowEnabled(HWND Wnd);
BOOL EnableWindow(HWND Wnd, BOOL Enable);

// Visibility is a state only; back ends that draw windows read it.
// IsWindowVisible is TRUE when the window and all its parents are visible.
// ShowWindow sends WM_SHOWWINDOW when the state changes and returns TRUE
// when the window was visible before.
BOOL IsWindowVisible(HWND Wnd);
BOOL ShowWindow(HWND Wnd, int CmdShow);

BOOL IsChild(HWND Parent, HWND Wnd);

// The owner thread's id; 0 for an unknown window. ProcessId may be null.
DWORD GetWindowThreadProcessId(HWND Wnd, DWORD* ProcessId);

// Calls Proc for each window without WS_CHILD of thread ThreadId, oldest
// first, until it returns FALSE. Windows created during the walk are not
// visited, destroyed ones are skipped. TRUE when Proc returned TRUE for all
// windows and there was at least one.
BOOL EnumThreadWindows(DWORD ThreadId, WNDENUMPROC Proc, LPARAM LParam);

// --- Messages -------------------------------------------------------------

// Queues a message for the window's thread; Wnd 0 queues a thread message
// for the calling thread. FALSE for an unknown window.
BOOL PostMessageA(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

// Queues a thread message (window 0). FALSE when that thread has no queue
// (it has never used these functions, or it has ended).
BOOL PostThreadMessageA(DWORD ThreadId, UINT Msg, WPARAM WParam, LPARAM LParam);

// Marks the calling thread's queue to give WM_QUIT (wParam ExitCode) once
// every posted message before it has been taken.
void PostQuitMessage(int ExitCode);

// Takes the first posted message that passes the filters, sleeping until
// one arrives; sent messages are delivered meanwhile. Filters: Wnd 0 takes
// all, HWND_THREADMESSAGES only thread messages, a window that window and
// its children; Min = Max = 0 takes every number, otherwise Min..Max. WM_QUIT
// passes any window filter but only a range that holds it, so a filtered
// peek for one kind of message never swallows a quit. Returns 0 for WM_QUIT,
// -1 when Wnd is neither 0, HWND_THREADMESSAGES nor a window, else 1.
BOOL GetMessageA(MSG* Msg, HWND Wnd, UINT MsgFilterMin, UINT MsgFilterMax);

// As GetMessageA without the sleep: TRUE and the message when one passes the
// filters (removed with PM_REMOVE), FALSE when none.
BOOL PeekMessageA(MSG* Msg, HWND Wnd, UINT MsgFilterMin, UINT MsgFilterMax, UINT RemoveMsg);

// Sleeps until a message arrives that was not yet there at the calling
// thread's last GetMessageA/PeekMessageA, a sent message has been delivered,
// or the back end has handled GUI events.
BOOL WaitMessage();

// For WM_KEYDOWN/WM_SYSKEYDOWN of a key that types a character without
// modifiers (letters as lower case, digits, space, Enter, Tab, Backspace,
// Escape), puts WM_CHAR/WM_SYSCHAR at the head of the queue. TRUE for every
// key message, FALSE otherwise.
BOOL TranslateMessage(const MSG* Msg);

// Calls the procedure of the message's window with it, when that window
// belongs to the calling thread; returns what it returns, else 0.
LRESULT DispatchMessageA(const MSG* Msg);

// Same thread: calls the window's procedure directly. Another thread: queues
// the message for the owner and waits for its answer, delivering messages
// sent to the calling thread meanwhile. 0 for an unknown window, or when the
// window or its thread ends before answering.
LRESULT SendMessageA(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

// A message number unique to Name (compared without regard to ASCII case),
// in 0xC000..0xFFFF; the same name gives the same number for the rest of the
// process. 0 for an empty name or when the numbers are used up.
UINT RegisterWindowMessageA(LPCSTR Name);
