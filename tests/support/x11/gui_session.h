// A private X session for end-to-end tests, on the harness's pieces: its
// own Xvfb, optionally a system tray (trayer), child processes started with
// that display, and helpers to find windows, drive xdotool and take
// screenshots. Everything it starts is ended when it is destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "tests/support/x11/x11_harness.h"

struct WindowRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
  int CenterX() const { return X + Width / 2; }
  int CenterY() const { return Y + Height / 2; }
};

// A child process with its standard output and error captured to files.
struct ChildProcess {
  pid_t Pid = -1;
  std::string StdoutPath;
  std::string StderrPath;
  std::string Stdout() const;
  std::string Stderr() const;
};

class GuiSession {
 public:
  // Starts Xvfb; throws std::runtime_error when it cannot.
  GuiSession();
  ~GuiSession();
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;

  const std::string& Display() const { return DisplayName; }
  // A fresh scratch folder of this session (removed at the end unless
  // QUORVANE_KEEP_GUI_DIR is set).
  const std::string& Dir() const { return TempDir; }

  // Starts trayer docked at the top left and waits until it owns the
  // system-tray selection; throws when it does not.
  void StartTray();
  void StopTray();
  bool TrayRunning() const;

  // Starts a program with DISPLAY set to this session; Env adds or replaces
  // variables, an empty value removes one.
  ChildProcess Spawn(const std::vector<std::string>& Argv,
                     const std::map<std::string, std::string>& Env = {});
  // Exit code, or 128 + signal; nullopt when it has not ended in time.
  std::optional<int> WaitExit(ChildProcess& Child,
                              std::chrono::milliseconds Timeout = std::chrono::seconds(10));
  // Ends a child (SIGTERM, then SIGKILL after Grace).
  void Stop(ChildProcess& Child, std::chrono::milliseconds Grace = std::chrono::seconds(3));
  // Runs a command to its end and returns its standard output; throws
  // when it fails.
  std::string Run(const std::vector<std::string>& Argv,
                  const std::map<std::string, std::string>& Env = {});

  // Viewable windows whose name (_NET_WM_NAME or WM_NAME) is exactly Name.
  std::vector<unsigned long> FindWindows(const std::string& Name) const;
  std::optional<unsigned long> FindWindow(const std::string& Name) const;
  // Viewable top-level popup menus.
  std::vector<unsigned long> MenuWindows() const;
  // Position on the root window and size of a window.
  WindowRect Rect(unsigned long Window) const;
  // Whether Window lies inside the tray's window tree.
  bool IsInTray(unsigned long Window) const;
  // Sends the window manager's close request (WM_DELETE_WINDOW).
  void RequestClose(unsigned long Window) const;
  // The window that has the keyboard focus (0 for none or the root).
  unsigned long FocusedWindow() const;

  // xdotool with this session's display.
  void Xdotool(const std::vector<std::string>& Args);
  void Click(int X, int Y, int Button, int Count = 1);
  void Key(const std::string& Keys);
  // Saves the whole screen as a PNG named Name in the folder that
  // QUORVANE_SCREENSHOT_DIR names, else in this session's scratch folder;
  // returns its path.
  std::string Screenshot(const std::string& Name);

 private:
  std::map<std::string, std::string> ChildEnv(const std::map<std::string, std::string>& Env) const;

  std::string DisplayName;
  std::string TempDir;
  std::unique_ptr<PrivateXvfb> Server;
  pid_t TrayPid = -1;
  std::vector<pid_t> Children;
  void* Dpy = nullptr;  // the session's own Xlib connection, for queries
};
