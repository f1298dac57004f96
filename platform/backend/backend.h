// The one table through which the platform core reaches the back end.
//
// The core (keyboard, message queues, message boxes, shell, menus, forms)
// never calls a back end by name: it calls through the table installed
// here, so the core libraries link no back end and a back end library
// links the core it reports to, never the other way round.
//
// Each back end fills the table in one file of its own from the Backend...
// functions of the *_backend.h headers (platform/desktop/desktop_backend.cpp,
// platform/headless/headless_backend.cpp) and defines LinkedBackend(), so a
// program picks its back end by the library it links.
//
// Installing:
// - Programs: the start-up code of main calls InstallBackend(LinkedBackend())
//   first, before any other platform call and before any thread starts.
// - Tests: quorvane_test (cmake/QuorvaneTest.cmake) gives every test that
//   links a back end library (quorvane_headless for most, quorvane_desktop
//   for the display tests) a main that installs LinkedBackend() before
//   GoogleTest runs. Benchmarks and fuzz targets install it in their own
//   main or initializer.
// A platform call that needs the back end before anything was installed is
// a fault of the program: it stops with a message on standard error.
#pragma once

#include <string>
#include <vector>

#include "platform/types/wintypes.h"

struct NOTIFYICONDATAA;
struct PlatformStartOptions;
struct PlatformKeyInjector;
struct TFormTable;
struct TControlState;
struct BackendMenuItem;

// Each member is the Backend... function of the same name (StartUp, DisplayUp
// and KeyInjectors are PlatformStartUp, PlatformDisplayUp and
// PlatformKeyInjectors); their headers say what each must do.
struct PlatformBackend {
  // platform/kernel/startup_backend.h
  bool (*StartUp)(std::string& Error, const PlatformStartOptions& Options);
  bool (*DisplayUp)();
  std::vector<PlatformKeyInjector> (*KeyInjectors)(const PlatformStartOptions& Options, bool Probe);
  // platform/messages/messages_backend.h
  bool (*WaitForWork)(DWORD ThreadId, bool Block);
  void (*WakeThread)(DWORD ThreadId);
  void (*ForgetThread)(DWORD ThreadId);
  // platform/keyboard/keyboard_backend.h
  void (*KeyEvent)(BYTE Vk, BYTE Scan, DWORD Flags);
  SHORT (*VkKeyScan)(char Ch);
  SHORT (*VkKeyScanW)(char32_t Ch);
  void (*InitKeyState)(BYTE State[256]);
  bool (*LiveKeyState)(int Vk, SHORT& State);
  void (*ReleaseKeys)();
  // platform/msgbox/msgbox_backend.h
  int (*MessageBox)(HWND Owner, const std::string& Text, const std::string& Caption, UINT Type);
  // platform/shell/shell_backend.h
  BOOL (*ShellNotifyIcon)(DWORD Message, const NOTIFYICONDATAA& Data);
  POINT (*CursorPos)();
  HWND (*GetCapture)();
  BOOL (*SetForegroundWindow)(HWND Window);
  HWND (*GetActiveWindow)();
  // platform/classes/menu_backend.h
  UINT (*PopupMenu)(HWND Owner, const std::vector<BackendMenuItem>& Items, int X, int Y);
  // platform/forms/forms_backend.h
  void (*ShowForm)(HWND Form, const TFormTable& Table, const std::vector<TControlState>& State);
  void (*UpdateFormControl)(HWND Form, int Control, const TControlState& State);
  void (*HideForm)(HWND Form);
  void (*EnableForm)(HWND Form, bool Enabled);
  void (*DestroyForm)(HWND Form);
  bool (*FormIdle)(HWND Form);
};

// Makes Table the back end of every later platform call. Table must outlive
// them (the back ends' tables are static). Call it before any thread that
// uses the platform starts; installing the same table again does nothing.
void InstallBackend(const PlatformBackend& Table);

// The installed table.
const PlatformBackend& Backend();

// The table of the back end library this program links; defined once in
// each back end library and called only by programs and test mains, never
// by the core.
const PlatformBackend& LinkedBackend();
