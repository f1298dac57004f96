// The one harness for tests and benchmarks that need a display: a private
// Xvfb on a free display, child processes started with a known environment
// and signal mask and ended by their id, one wait for conditions with a
// deadline, one window finder, the quorvane-keyrec window logging what it
// receives, and a pseudo-terminal to play a serial device. Everything it
// starts is ended when its object is destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

// Runs Condition every few milliseconds until it holds or Timeout passes;
// true when it held.
bool WaitFor(const std::function<bool()>& Condition,
             std::chrono::milliseconds Timeout = std::chrono::seconds(10));

// How StartProcess sets up a child.
struct ProcessOptions {
  // Added to or replacing the test's own environment; an empty value
  // removes the variable.
  std::map<std::string, std::string> Env;
  // Standard output goes to StdoutFd when it is not -1, else appended to
  // StdoutPath, else to /dev/null. Standard error likewise goes to
  // StderrFd, else StderrPath, else where standard output goes.
  std::string StdoutPath;
  std::string StderrPath;
  int StdoutFd = -1;
  int StderrFd = -1;
  // Standard input: StdinFd when it is not -1, else /dev/null.
  int StdinFd = -1;
};

// Starts Argv (searched in PATH) with no signal blocked, as a session
// manager would, and with NO_AT_BRIDGE=1 unless Options.Env says
// otherwise. Returns the process id; throws std::runtime_error when it
// cannot be started.
pid_t StartProcess(const std::vector<std::string>& Argv, const ProcessOptions& Options);
// The same with Program and Args apart, Env added to the environment, both
// output streams to LogPath when it is not empty.
pid_t StartProcess(const std::string& Program, const std::vector<std::string>& Args,
                   const std::map<std::string, std::string>& Env, const std::string& LogPath = "",
                   int StdinFd = -1);
// Exit code of a process started above, or 128 + signal; nullopt when it
// has not ended within Timeout.
std::optional<int> WaitExit(pid_t Pid, std::chrono::milliseconds Timeout);
// Ends a process started above (SIGTERM, then SIGKILL after Grace) and
// reaps it.
void StopProcess(pid_t Pid, std::chrono::milliseconds Grace = std::chrono::seconds(2));
// Runs Program to its end with output to LogPath; its exit code as
// WaitExit gives it, nullopt when it took longer than Timeout (it is then
// ended).
std::optional<int> RunToEnd(const std::string& Program, const std::vector<std::string>& Args,
                            const std::map<std::string, std::string>& Env, const std::string& LogPath = "",
                            std::chrono::milliseconds Timeout = std::chrono::seconds(30));

// The whole of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& Path);
// A fresh folder under the temporary directory.
std::string MakeTestDir();

// Viewable windows anywhere in the tree whose name (WM_NAME, compared as
// bytes, or _NET_WM_NAME) is exactly Name. Windows vanishing meanwhile are
// skipped.
std::vector<unsigned long> FindWindows(_XDisplay* Dpy, const std::string& Name);

// A line of /proc/<pid>/status in kB (Key: VmRSS, VmHWM, RssAnon...); -1
// when it cannot be read.
long ProcStatusKb(pid_t Pid, const std::string& Key);
// Whether Pid holds Path open.
bool HoldsOpen(pid_t Pid, const std::string& Path);
// The text field of a quorvane-keyrec line back to its bytes ("\\" and "\xHH").
std::string UnescapeKeyrecText(const std::string& Text);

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

struct KeyRecord {
  bool Press = false;
  unsigned Keycode = 0;
  std::string Keysym;  // name, "NoSymbol" when none
  std::string Text;    // UTF-8 typed by a press
  unsigned State = 0;  // modifier mask of the event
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

// Waits until Read() holds the Count-th press of Keysym and its release and
// returns the events up to that release; throws after Timeout with Log().
std::vector<KeyRecord> WaitEventsThrough(const std::function<std::vector<KeyRecord>()>& Read,
                                         const std::function<std::string()>& Log, const std::string& Keysym,
                                         int Count, std::chrono::milliseconds Timeout);

// What Events typed, in order.
std::string TypedText(const std::vector<KeyRecord>& Events);
// Key codes pressed in Events and not released.
std::vector<unsigned> KeysLeftDown(const std::vector<KeyRecord>& Events);

// A program that reads commands on its standard input and answers one line
// each on its standard output (quorvane-keys-typer).
class LineChild {
 public:
  LineChild(const std::string& Program, const std::map<std::string, std::string>& Env);
  ~LineChild();
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  void Send(const std::string& Line);
  // The answer lines so far ("done ..." or "error ..."; other output such
  // as warnings is left out).
  std::vector<std::string> Answers() const;
  // Waits for the Count-th answer and returns it; throws after Timeout.
  std::string WaitAnswer(std::size_t Count, std::chrono::milliseconds Timeout = std::chrono::seconds(60)) const;

 private:
  std::string Dir;
  pid_t Pid = -1;
  int Input = -1;
};

// A pseudo-terminal pair: the program opens SlaveName() as its serial port,
// the test writes to the master side as the device.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& SlaveName() const { return Slave; }
  // Writes all of Bytes to the device side; throws on failure.
  void Write(const std::string& Bytes);

 private:
  int Master = -1;
  std::string Slave;
};
