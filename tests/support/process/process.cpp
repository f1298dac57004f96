/*
 * Starts, watches and ends child processes, and gives tests two ways to feed a program: a pipe to
 * its standard input and a pseudo-terminal. Every start goes through the StartProcess that takes
 * ProcessOptions, which builds the environment, the descriptors and the signal mask before
 * spawning. The timed waits share WaitFor, a polling loop. A process id is good until WaitExit or
 * StopProcess has reaped it; after that the kernel may give the number to another process.
 */
#include "tests/support/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

std::string ReadWholeFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

std::string MakeTestDir(const std::string& Name) {
  std::string Templ = (std::filesystem::temp_directory_path() / ("quorvane-" + Name + "-XXXXXX")).string();
  if (!mkdtemp(Templ.data())) throw std::runtime_error("mkdtemp failed");
  return Templ;
}

std::optional<int> RunToEnd(const std::string& Program, const std::vector<std::string>& Args,
                            const std::map<std::string, std::string>& Env, const std::string& LogPath,
                            std::chrono::milliseconds Timeout) {
  pid_t P = StartProcess(Program, Args, Env, LogPath);
  std::optional<int> Rc = WaitExit(P, Timeout);
  // After a timeout the child is still running and not reaped, so it is ended here before its id
  // is lost.
  if (!Rc) StopProcess(P);
  return Rc;
}

bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout) {
  auto End = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    // Tested before the clock, so even a zero Timeout gives one try, and a condition that came
    // true during the last sleep still counts. A Condition that blocks is not interrupted.
    if (Condition()) return true;
    if (std::chrono::steady_clock::now() >= End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

pid_t StartProcess(const std::vector<std::string>& Argv, const ProcessOptions& Options) {
  if (Argv.empty()) throw std::runtime_error("nothing to start");
  // A map keeps one entry per name, so a value from Options.Env replaces the inherited one instead
  // of standing beside it.
  std::map<std::string, std::string> All;
  for (char** E = environ; *E; ++E) {
    std::string Entry = *E;
    auto Eq = Entry.find('=');
    if (Eq != std::string::npos) All[Entry.substr(0, Eq)] = Entry.substr(Eq + 1);
  }
  // No accessibility bridge: it would start a session bus and the
  // accessibility bus for every program under test. A test that wants it
  // removes the variable through Options.Env.
  All["NO_AT_BRIDGE"] = "1";
  for (const auto& [Key, Value] : Options.Env) {
    if (Value.empty())
      All.erase(Key);
    else
      All[Key] = Value;
  }
  std::vector<std::string> EnvStrings;
  for (const auto& [Key, Value] : All) EnvStrings.push_back(Key + "=" + Value);
  // posix_spawnp takes arrays of char* ended by a null pointer. These point into EnvStrings and
  // ArgStrings, which must not grow or go away before the spawn.
  std::vector<char*> Envp, Args;
  for (auto& S : EnvStrings) Envp.push_back(S.data());
  Envp.push_back(nullptr);
  std::vector<std::string> ArgStrings = Argv;
  for (auto& S : ArgStrings) Args.push_back(S.data());
  Args.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // The actions run in the child in the order they are added. dup2 onto another number clears
  // close-on-exec on the copy, so a pipe made with O_CLOEXEC reaches this child as its stream but
  // does not leak into others.
  if (Options.StdinFd >= 0)
    posix_spawn_file_actions_adddup2(&Actions, Options.StdinFd, 0);
  else
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  if (Options.StdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&Actions, Options.StdoutFd, 1);
  } else {
    const char* Out = Options.StdoutPath.empty() ? "/dev/null" : Options.StdoutPath.c_str();
    posix_spawn_file_actions_addopen(&Actions, 1, Out, O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  // Must come after the actions for standard output: the copy of 1 to 2 takes whatever 1 is at
  // that moment.
  if (Options.StderrFd >= 0)
    posix_spawn_file_actions_adddup2(&Actions, Options.StderrFd, 2);
  else if (Options.StderrPath.empty())
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&Actions, 2, Options.StderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The test runner may block signals; the child starts as from a session
  // manager, with none blocked.
  posix_spawnattr_t Attr;
  posix_spawnattr_init(&Attr);
  sigset_t NoSignals;
  sigemptyset(&NoSignals);
  posix_spawnattr_setsigmask(&Attr, &NoSignals);
  posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK);
  pid_t Pid = -1;
  int Rc = posix_spawnp(&Pid, Args[0], &Actions, &Attr, Args.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attr);
  // posix_spawnp returns the error number itself, so the message is made from Rc and not from
  // errno.
  if (Rc != 0) throw std::runtime_error("cannot start " + Argv[0] + ": " + std::strerror(Rc));
  return Pid;
}

pid_t StartProcess(const std::string& Program, const std::vector<std::string>& Args,
                   const std::map<std::string, std::string>& Env, const std::string& LogPath, int StdinFd) {
  std::vector<std::string> Argv{Program};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  ProcessOptions Options;
  Options.Env = Env;
  Options.StdoutPath = LogPath;
  Options.StdinFd = StdinFd;
  return StartProcess(Argv, Options);
}

std::optional<int> WaitExit(pid_t Pid, std::chrono::milliseconds Timeout) {
  int ExitStatus = 0;
  pid_t Done = 0;
  // waitpid gives 0 while the child runs, its id once it has ended, and -1 when there is no such
  // child, as after an earlier reaping. The last ends the wait at once and also gives nullopt.
  if (!WaitFor([&] { return (Done = waitpid(Pid, &ExitStatus, WNOHANG)) != 0; }, Timeout) || Done < 0)
    return std::nullopt;
  if (WIFEXITED(ExitStatus)) return WEXITSTATUS(ExitStatus);
  // A child ended by SIGTERM (15) gives 143, one ended by SIGKILL (9) gives 137.
  return 128 + WTERMSIG(ExitStatus);
}

void StopProcess(pid_t Pid, std::chrono::milliseconds Grace) {
  if (Pid <= 0) return;
  // The test for nonzero also takes in -1, an id that is not a child any more; a signal sent to it
  // could hit an unrelated process.
  if (waitpid(Pid, nullptr, WNOHANG) != 0) return;  // already ended and reaped
  kill(Pid, SIGTERM);
  if (!WaitExit(Pid, Grace)) {
    kill(Pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait needs no deadline.
    waitpid(Pid, nullptr, 0);
  }
}

LineChild::LineChild(const std::string& Program, const std::map<std::string, std::string>& Env) {
  Dir = MakeTestDir("keys");
  int Fds[2];
  if (pipe2(Fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  try {
    Pid = StartProcess(Program, {}, Env, Dir + "/out.log", Fds[0]);
  } catch (...) {
    close(Fds[0]);
    close(Fds[1]);
    throw;
  }
  // The child has its own copy as standard input; this side only writes.
  close(Fds[0]);
  Input = Fds[1];
}

LineChild::~LineChild() {
  // Closed first, so that a child reading its input sees the end of it; StopProcess does not wait
  // for that but sends SIGTERM if the child is still running.
  close(Input);
  StopProcess(Pid);
  std::error_code Ignored;
  std::filesystem::remove_all(Dir, Ignored);
}

void LineChild::Send(const std::string& Line) {
  std::string All = Line + "\n";
  std::size_t Done = 0;
  while (Done < All.size()) {
    // write may take only part of the bytes; Done moves on by what was taken and the loop sends
    // the rest.
    ssize_t N = write(Input, All.data() + Done, All.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) throw std::runtime_error("cannot write to child");
    Done += static_cast<std::size_t>(N);
  }
}

std::vector<std::string> LineChild::Answers() const {
  std::vector<std::string> Out;
  // Reads the whole log anew on each call. Standard error goes to the same file, hence the filter
  // on the first word.
  std::istringstream In(ReadWholeFile(Dir + "/out.log"));
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind("done ", 0) == 0 || Line.rfind("error ", 0) == 0) Out.push_back(Line);
  return Out;
}

// Count starts at 1 and runs over all answers since the child started, not since the last Send:
// after three commands, wait for answer 3.
std::string LineChild::WaitAnswer(std::size_t Count, std::chrono::milliseconds Timeout) const {
  if (!WaitFor([&] { return Answers().size() >= Count; }, Timeout))
    throw std::runtime_error("no answer " + std::to_string(Count) + " from the child; output:\n" +
                             ReadWholeFile(Dir + "/out.log"));
  return Answers()[Count - 1];
}

PseudoTerminal::PseudoTerminal() {
  Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) throw std::runtime_error("no pseudo-terminal");
  char Name[128];
  if (ptsname_r(Master, Name, sizeof Name) != 0) throw std::runtime_error("ptsname failed");
  const int SlaveFd = open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (SlaveFd < 0) throw std::runtime_error(std::string("cannot open ") + Name);
  // Raw, so that bytes pass unchanged until the program sets the line up.
  // The terminal keeps its settings, and bytes written meanwhile, with no
  // slave open; the program refuses a port another process holds open.
  termios T{};
  tcgetattr(SlaveFd, &T);
  cfmakeraw(&T);
  tcsetattr(SlaveFd, TCSANOW, &T);
  close(SlaveFd);
  Dir = MakeTestDir("pty");
  Slave = Dir + "/port";
  // Through this process's own view of the file system, which ends with
  // it: a test that dies before its destructors leaves a link to nothing.
  std::filesystem::create_symlink("/proc/" + std::to_string(getpid()) + "/root" + Name, Slave);
}

PseudoTerminal::~PseudoTerminal() {
  std::error_code Ignored;
  std::filesystem::remove_all(Dir, Ignored);
  if (Master >= 0) close(Master);
}

void PseudoTerminal::Write(const std::string& Bytes) {
  std::size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t N = write(Master, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) throw std::runtime_error(std::string("pty write failed: ") + std::strerror(errno));
    Done += static_cast<std::size_t>(N);
  }
}

std::string ProcStatusField(pid_t Pid, const std::string& Key) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind(Key + ":", 0) == 0) {
      // For Key "VmRSS" and the line "VmRSS:\t  5120 kB" the search starts at index 6, after the
      // colon, and the value is "5120 kB".
      const std::size_t Value = Line.find_first_not_of(" \t", Key.size() + 1);
      return Value == std::string::npos ? "" : Line.substr(Value);
    }
  return "";
}

long ProcStatusKb(pid_t Pid, const std::string& Key) {
  const std::string Value = ProcStatusField(Pid, Key);
  // stol stops at the blank, so "5120 kB" gives 5120. It throws when the value does not start with
  // a number, so Key must name a numeric line.
  return Value.empty() ? -1 : std::stol(Value);
}

bool HoldsOpen(pid_t Pid, const std::string& Path) {
  std::error_code Ec;
  // The links under /proc/<pid>/fd hold resolved paths, so Path has to be resolved the same way
  // before comparing. A path that does not exist, or a process whose folder cannot be read, gives
  // false.
  const std::filesystem::path Target = std::filesystem::canonical(Path, Ec);
  if (Ec) return false;
  for (const auto& Fd : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", Ec)) {
    std::error_code Ignored;
    if (std::filesystem::read_symlink(Fd.path(), Ignored) == Target) return true;
  }
  return false;
}
