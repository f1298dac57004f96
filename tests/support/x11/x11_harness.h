// The harness for tests and benchmarks that need a display: a private Xvfb
// on a free display, one window finder, and the quorvane-keyrec window
// logging what it receives; child processes, waiting and the
// pseudo-terminal come from the process library (tests/support/process).
// Everything it starts is ended when its object is destroyed.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/key_records/key_records.h"
#include "tests/support/process/process.h"

struct _XDisplay;  // Xlib's Display

// Viewable windows anywhere in the tree whose name (WM_NAME, compared as
// bytes, or _NET_WM_NAME) is exactly Name. Windows vanishing meanwhile are
// skipped.
std::vector<unsigned long> FindWindows(_XDisplay* Dpy, const std::string& Name);

class PrivateXvfb {
 public:
  // Starts Xvfb on a display number it picks itself (-displayfd), its
  // output to LogPath when it is not empty; throws std::runtime_error when
  // the server does not come up.
  explicit PrivateXvfb(const std::string& LogPath = "");
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // ":N", for DISPLAY.
  const std::string& Name() const { return DisplayName; }
  // {"DISPLAY", Name()} for StartProcess.
  std::map<std::string, std::string> Env() const { return {{"DISPLAY", DisplayName}}; }
  // Switches the keyboard layout with setxkbmap (us, fr, de...); throws when
  // it fails.
  void SetLayout(const std::string& Layout);
  // Modifier mask (Shift, Lock, Control, Mod1..Mod5) the server holds now.
  unsigned Modifiers() const;
  // The top-level window holding the input focus; 0 when none does.
  unsigned long FocusedTopLevel() const;
  // Key codes the server holds down now, whoever pressed them.
  std::vector<unsigned> KeysDown() const;
  // A user's tap of the key that carries Sym (no modifiers of its own), its
  // press and release sent in one write so that the server cannot repeat it
  // as a tool that sleeps between the two may be made to; false when no key
  // carries Sym.
  bool TapKey(unsigned long Sym) const;
  // How many key codes of the server's map carry keysym Sym.
  int CodesCarrying(unsigned long Sym) const;
  // FindWindows above, on this display.
  std::vector<unsigned long> FindWindows(const std::string& Name) const;
  // Runs a tool (xdotool...) on this display to its end; throws when it
  // fails or takes more than 30 seconds.
  void Run(const std::string& Program, const std::vector<std::string>& Args) const;

 private:
  pid_t Pid = -1;
  std::string DisplayName;
};

// quorvane-keyrec on a display, writing to a log in a fresh folder.
class KeyRecorder {
 public:
  // Waits until the window has the input focus; throws when it does not.
  // Args go to quorvane-keyrec before its own (-x: a plain Xlib client).
  KeyRecorder(const PrivateXvfb& Server, const std::string& KeyrecPath, const std::vector<std::string>& Args = {});
  ~KeyRecorder();
  KeyRecorder(const KeyRecorder&) = delete;
  KeyRecorder& operator=(const KeyRecorder&) = delete;

  std::vector<KeyRecord> Events() const;
  // Key events up to and including the Count-th press of Keysym, once it
  // has arrived; throws after Timeout. Key events are delivered in order, so
  // a marker key sent last shows that everything before it is in.
  std::vector<KeyRecord> EventsThrough(const std::string& Keysym, int Count = 1,
                                       std::chrono::milliseconds Timeout = std::chrono::seconds(30)) const;
  // Raw log lines, for failure messages.
  std::string Log() const;

 private:
  std::string Dir;
  std::string LogPath;
  pid_t Pid = -1;
};
