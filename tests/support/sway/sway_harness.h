// End-to-end harness for Wayland: a private headless sway whose seat has a
// keyboard with a layout of the test's choosing, and wev as the window that
// records every key it receives, as key records. Built on the process
// library's starter and waits; everything started here is ended by its
// process id when its object is destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/key_records/key_records.h"
#include "tests/support/process/process.h"

class SwaySession {
 public:
  // Starts sway on the headless back end with a software renderer (as uid
  // 4711 when run as root, since sway refuses root) and a seat keyboard
  // (quorvane-seat-keyboard) with the us layout; returns once sway answers
  // on its IPC socket and the seat keyboard has its keymap. Throws
  // std::runtime_error otherwise.
  SwaySession();
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // Environment for a client of this compositor: XDG_RUNTIME_DIR,
  // WAYLAND_DISPLAY and SWAYSOCK set, DISPLAY removed, NO_AT_BRIDGE=1.
  std::map<std::string, std::string> Env() const;
  // The folder this session owns (logs, the runtime folder).
  const std::string& Folder() const { return Dir; }
  // Runs swaymsg with Args; its output. Throws when it fails.
  std::string Msg(const std::vector<std::string>& Args) const;
  // Gives every keyboard of the seat Layout (us, fr, de...) and waits until
  // the seat has sent the new keymap.
  void SetLayout(const std::string& Layout);
  // Presses and releases a key (evdev code, e.g. 28 for Return) on the
  // seat's keyboard, as the user would; returns once the compositor has it.
  void Tap(unsigned EvdevCode);
  // Another program types through a virtual keyboard of its own whose keymap
  // has one key (EvdevCode, typing Escape), as wtype or an on-screen
  // keyboard does; returns once it has typed and gone.
  void TypeOnOwnKeyboard(unsigned EvdevCode = 1);
  // Whether a window titled Name is in the compositor's tree.
  bool HasWindow(const std::string& Name) const;
  // Process id of the compositor.
  pid_t Pid() const { return SwayPid; }
  // How many keymaps the seat has sent its clients so far: one each time
  // another keyboard becomes the seat's, or the seat's changes its keymap.
  std::size_t KeymapsSent() const;
  // Those keymaps, in order, each as "<layout name> (<size> bytes, <hash>)":
  // equal texts are equal keymaps.
  std::vector<std::string> Keymaps() const;

 private:

  std::string Dir;
  std::string RuntimeDir;
  std::string Socket;
  std::string Layout = "us";
  pid_t SwayPid = -1;
  pid_t KeyboardPid = -1;
  int KeyboardInput = -1;  // the seat keyboard's standard input
};

// wev (filtered to wl_keyboard) in the session, its output in a log.
class WevRecorder {
 public:
  // Waits until the window has the keyboard focus; throws when it does not.
  explicit WevRecorder(const SwaySession& Session);
  ~WevRecorder();
  WevRecorder(const WevRecorder&) = delete;
  WevRecorder& operator=(const WevRecorder&) = delete;

  // Key events so far; State is the depressed modifier mask at that moment
  // (with the usual bits: 0x1 Shift, 0x4 Control, 0x8 Alt), Keycode the
  // Wayland key number plus 8, as X counts.
  std::vector<KeyRecord> Events() const;
  // As KeyRecorder::EventsThrough.
  std::vector<KeyRecord> EventsThrough(const std::string& Keysym, int Count = 1,
                                       std::chrono::milliseconds Timeout = std::chrono::seconds(30)) const;
  // Depressed and latched modifiers of the last modifiers event.
  unsigned Modifiers() const;
  std::string Log() const;
  // The file wev writes, for readers that follow it as it grows.
  const std::string& LogFile() const { return LogPath; }

 private:
  std::string LogPath;
  pid_t Pid = -1;
};
