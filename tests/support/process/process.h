// Child processes for tests and benchmarks, with no display: started with
// a known environment and signal mask and ended by their id, one wait for
// conditions with a deadline, scratch folders and files, /proc figures of a
// process, a child answering commands line by line, and a pseudo-terminal to
// play a serial device. Everything an object starts is ended when it is
// destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
// A fresh folder under the temporary directory, named quorvane-<Name>-XXXXXX
// so that one left behind tells whose it was.
std::string MakeTestDir(const std::string& Name = "test");

// The value of a line of /proc/<pid>/status as text (Key: Name, SigBlk...);
// "" when it cannot be read, as once the process is gone.
std::string ProcStatusField(pid_t Pid, const std::string& Key);
// A line of /proc/<pid>/status in kB (Key: VmRSS, VmHWM, RssAnon...); -1
// when it cannot be read.
long ProcStatusKb(pid_t Pid, const std::string& Key);
// Whether Pid holds open the file Path names (links followed).
bool HoldsOpen(pid_t Pid, const std::string& Path);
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
//
// SlaveName() is a link to the terminal in a folder of this object's own,
// removed before the terminal is closed, and leading through this process's
// /proc entry, so it leads nowhere once the test has ended, destructors run
// or not. The kernel gives a closed terminal's number to the next one
// opened, and a program still running reopens its port by name as soon as
// it is back (as a reader plugged in again): given the terminal's own name,
// a program some test ended late would take the next test's port from it.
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
  std::string Dir;
  std::string Slave;
};
