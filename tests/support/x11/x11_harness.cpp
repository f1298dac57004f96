#include "tests/support/x11/x11_harness.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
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

namespace {

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

std::string MakeTempDir() {
  std::string Templ = (std::filesystem::temp_directory_path() / "quorvane-keys-XXXXXX").string();
  if (!mkdtemp(Templ.data())) throw std::runtime_error("mkdtemp failed");
  return Templ;
}

// Windows may vanish while they are looked at; such errors are expected.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::string ReadWholeFile(const std::string& Path) { return ReadFile(Path); }

std::string MakeTestDir() { return MakeTempDir(); }

std::optional<int> RunToEnd(const std::string& Program, const std::vector<std::string>& Args,
                            const std::map<std::string, std::string>& Env, const std::string& LogPath,
                            std::chrono::milliseconds Timeout) {
  pid_t P = StartProcess(Program, Args, Env, LogPath);
  std::optional<int> Rc = WaitExit(P, Timeout);
  if (!Rc) StopProcess(P);
  return Rc;
}

bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout) {
  auto End = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    if (Condition()) return true;
    if (std::chrono::steady_clock::now() >= End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

pid_t StartProcess(const std::vector<std::string>& Argv, const ProcessOptions& Options) {
  if (Argv.empty()) throw std::runtime_error("nothing to start");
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
  std::vector<char*> Envp, Args;
  for (auto& S : EnvStrings) Envp.push_back(S.data());
  Envp.push_back(nullptr);
  std::vector<std::string> ArgStrings = Argv;
  for (auto& S : ArgStrings) Args.push_back(S.data());
  Args.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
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
  if (!WaitFor([&] { return (Done = waitpid(Pid, &ExitStatus, WNOHANG)) != 0; }, Timeout) || Done < 0)
    return std::nullopt;
  if (WIFEXITED(ExitStatus)) return WEXITSTATUS(ExitStatus);
  return 128 + WTERMSIG(ExitStatus);
}

void StopProcess(pid_t Pid, std::chrono::milliseconds Grace) {
  if (Pid <= 0) return;
  if (waitpid(Pid, nullptr, WNOHANG) != 0) return;  // already ended and reaped
  kill(Pid, SIGTERM);
  if (!WaitExit(Pid, Grace)) {
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
  }
}

std::vector<unsigned long> FindWindows(_XDisplay* Dpy, const std::string& Name) {
  auto Previous = XSetErrorHandler(IgnoreXErrors);
  Atom NetName = XInternAtom(Dpy, "_NET_WM_NAME", False);
  // The name in WM_NAME (any encoding; compared as bytes) or _NET_WM_NAME.
  auto HasName = [&](Window W) {
    for (Atom Property : {static_cast<Atom>(XA_WM_NAME), NetName}) {
      XTextProperty Text{};
      if (XGetTextProperty(Dpy, W, &Text, Property) && Text.value) {
        std::string Value(reinterpret_cast<const char*>(Text.value), Text.nitems);
        XFree(Text.value);
        if (Value == Name) return true;
      }
    }
    return false;
  };
  std::vector<unsigned long> Found;
  std::vector<Window> Pending{DefaultRootWindow(Dpy)};
  while (!Pending.empty()) {
    Window W = Pending.back();
    Pending.pop_back();
    Window Root, Parent, *Children = nullptr;
    unsigned Count = 0;
    if (!XQueryTree(Dpy, W, &Root, &Parent, &Children, &Count)) continue;
    // Depth first, in stacking order from the bottom, as the tree lists them.
    for (unsigned i = Count; i-- > 0;) Pending.push_back(Children[i]);
    if (Children) XFree(Children);
    if (W == DefaultRootWindow(Dpy)) continue;
    XWindowAttributes A{};
    if (HasName(W) && XGetWindowAttributes(Dpy, W, &A) && A.map_state == IsViewable) Found.push_back(W);
  }
  XSync(Dpy, False);
  XSetErrorHandler(Previous);
  return Found;
}

PrivateXvfb::PrivateXvfb(const std::string& LogPath) {
  int Fds[2];
  if (pipe(Fds) != 0) throw std::runtime_error("pipe failed");
  fcntl(Fds[0], F_SETFD, FD_CLOEXEC);
  // -displayfd picks a free display number and reports it once listening;
  // -noreset keeps a layout set by setxkbmap when its client disconnects.
  try {
    Pid = StartProcess("Xvfb",
                       {"-displayfd", std::to_string(Fds[1]), "-nolisten", "tcp", "-noreset", "-screen", "0",
                        "1024x768x24"},
                       {}, LogPath);
  } catch (...) {
    close(Fds[0]);
    close(Fds[1]);
    throw;
  }
  close(Fds[1]);
  std::string Number;
  auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Number.find('\n') == std::string::npos) {
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now());
    pollfd P{Fds[0], POLLIN, 0};
    if (Left.count() <= 0 || poll(&P, 1, static_cast<int>(Left.count())) <= 0) break;
    char Buf[32];
    ssize_t N = read(Fds[0], Buf, sizeof Buf);
    if (N <= 0) break;
    Number.append(Buf, static_cast<std::size_t>(N));
  }
  close(Fds[0]);
  if (Number.find('\n') == std::string::npos) {
    StopProcess(Pid);
    throw std::runtime_error("Xvfb did not start" + (LogPath.empty() ? "" : ": " + ReadFile(LogPath)));
  }
  DisplayName = ":" + Number.substr(0, Number.find('\n'));
}

PrivateXvfb::~PrivateXvfb() { StopProcess(Pid); }

void PrivateXvfb::SetLayout(const std::string& Layout) { Run("setxkbmap", {Layout}); }

void PrivateXvfb::Run(const std::string& Program, const std::vector<std::string>& Args) const {
  pid_t P = StartProcess(Program, Args, Env());
  std::optional<int> Rc = WaitExit(P, std::chrono::seconds(30));
  if (!Rc) StopProcess(P);
  if (Rc != 0) throw std::runtime_error(Program + " failed with " + std::to_string(Rc.value_or(-1)));
}

namespace {
// Windows come and go while the harness looks at them (a box closing): a
// request about one that is gone fails, and only that answer is lost.
const bool ErrorsIgnored = (XSetErrorHandler(IgnoreXErrors), true);
}  // namespace

std::vector<unsigned long> PrivateXvfb::FindWindows(const std::string& Name) const {
  Display* Dpy = XOpenDisplay(DisplayName.c_str());
  if (!Dpy) throw std::runtime_error("cannot open " + DisplayName);
  std::vector<unsigned long> Found = ::FindWindows(Dpy, Name);
  XCloseDisplay(Dpy);
  return Found;
}

unsigned PrivateXvfb::Modifiers() const {
  Display* Dpy = XOpenDisplay(DisplayName.c_str());
  if (!Dpy) throw std::runtime_error("cannot open " + DisplayName);
  XkbStateRec State{};
  XkbGetState(Dpy, XkbUseCoreKbd, &State);
  XCloseDisplay(Dpy);
  return State.mods;
}

unsigned long PrivateXvfb::FocusedTopLevel() const {
  Display* Dpy = XOpenDisplay(DisplayName.c_str());
  if (!Dpy) throw std::runtime_error("cannot open " + DisplayName);
  Window Focus = 0, Root = DefaultRootWindow(Dpy);
  int Revert = 0;
  XGetInputFocus(Dpy, &Focus, &Revert);
  // Up to the child of the root window that holds it.
  while (Focus != None && Focus != PointerRoot && Focus != Root) {
    Window R = 0, Parent = 0, *Children = nullptr;
    unsigned Count = 0;
    if (!XQueryTree(Dpy, Focus, &R, &Parent, &Children, &Count)) break;
    if (Children) XFree(Children);
    if (Parent == Root) break;
    Focus = Parent;
  }
  XCloseDisplay(Dpy);
  return Focus == Root || Focus == PointerRoot ? 0 : Focus;
}

std::vector<unsigned> PrivateXvfb::KeysDown() const {
  Display* Dpy = XOpenDisplay(DisplayName.c_str());
  if (!Dpy) throw std::runtime_error("cannot open " + DisplayName);
  char Keys[32] = {};
  XQueryKeymap(Dpy, Keys);
  XCloseDisplay(Dpy);
  std::vector<unsigned> Down;
  for (unsigned Code = 0; Code < 256; ++Code)
    if (Keys[Code / 8] & (1 << (Code % 8))) Down.push_back(Code);
  return Down;
}

bool PrivateXvfb::TapKey(unsigned long Sym) const {
  Display* Dpy = XOpenDisplay(DisplayName.c_str());
  if (!Dpy) throw std::runtime_error("cannot open " + DisplayName);
  KeyCode Code = XKeysymToKeycode(Dpy, Sym);
  if (Code) {
    XTestFakeKeyEvent(Dpy, Code, True, CurrentTime);
    XTestFakeKeyEvent(Dpy, Code, False, CurrentTime);
    XSync(Dpy, False);
  }
  XCloseDisplay(Dpy);
  return Code != 0;
}

int PrivateXvfb::CodesCarrying(unsigned long Sym) const {
  Display* Dpy = XOpenDisplay(DisplayName.c_str());
  if (!Dpy) throw std::runtime_error("cannot open " + DisplayName);
  int Min, Max, PerCode;
  XDisplayKeycodes(Dpy, &Min, &Max);
  KeySym* Map = XGetKeyboardMapping(Dpy, static_cast<KeyCode>(Min), Max - Min + 1, &PerCode);
  int Found = 0;
  for (int Code = 0; Code <= Max - Min; ++Code)
    for (int i = 0; i < PerCode; ++i)
      if (Map[Code * PerCode + i] == Sym) {
        ++Found;
        break;
      }
  XFree(Map);
  XCloseDisplay(Dpy);
  return Found;
}

KeyRecorder::KeyRecorder(const PrivateXvfb& Server, const std::string& KeyrecPath,
                         const std::vector<std::string>& Args) {
  Dir = MakeTempDir();
  LogPath = Dir + "/keys.log";
  std::vector<std::string> All = Args;
  All.insert(All.end(), {"-o", LogPath});
  Pid = StartProcess(KeyrecPath, All, Server.Env(), Dir + "/keyrec.err");
  if (!WaitFor([&] { return ReadFile(LogPath).find("ready\n") != std::string::npos; })) {
    std::string Err = ReadFile(Dir + "/keyrec.err");
    StopProcess(Pid);
    std::filesystem::remove_all(Dir);
    throw std::runtime_error("quorvane-keyrec did not take the focus: " + Err);
  }
}

KeyRecorder::~KeyRecorder() {
  StopProcess(Pid);
  std::error_code Ignored;
  std::filesystem::remove_all(Dir, Ignored);
}

std::string KeyRecorder::Log() const { return ReadFile(LogPath); }

std::vector<KeyRecord> KeyRecorder::Events() const {
  std::vector<KeyRecord> Out;
  // The recorder may be writing its last line as it is read: whole lines
  // only.
  const std::string Text = ReadFile(LogPath);
  std::istringstream In(Text.substr(0, Text.rfind('\n') + 1));
  std::string Line;
  while (std::getline(In, Line)) {
    std::vector<std::string> F;
    std::size_t Start = 0;
    for (;;) {
      auto Tab = Line.find('\t', Start);
      F.push_back(Line.substr(Start, Tab - Start));
      if (Tab == std::string::npos) break;
      Start = Tab + 1;
    }
    if (F.size() != 5 || (F[0] != "press" && F[0] != "release")) continue;
    KeyRecord R;
    R.Press = F[0] == "press";
    R.Keycode = static_cast<unsigned>(std::stoul(F[1]));
    R.Keysym = F[2];
    R.Text = UnescapeKeyrecText(F[3]);
    R.State = static_cast<unsigned>(std::stoul(F[4], nullptr, 16));
    Out.push_back(R);
  }
  return Out;
}

std::vector<KeyRecord> WaitEventsThrough(const std::function<std::vector<KeyRecord>()>& Read,
                                         const std::function<std::string()>& Log, const std::string& Keysym,
                                         int Count, std::chrono::milliseconds Timeout) {
  std::vector<KeyRecord> Found;
  bool Done = WaitFor(
      [&] {
        std::vector<KeyRecord> All = Read();
        int Seen = 0;
        for (std::size_t i = 0; i < All.size(); ++i) {
          if (!All[i].Press || All[i].Keysym != Keysym || ++Seen < Count) continue;
          for (std::size_t j = i + 1; j < All.size(); ++j)
            if (!All[j].Press && All[j].Keycode == All[i].Keycode) {
              Found.assign(All.begin(), All.begin() + static_cast<std::ptrdiff_t>(j) + 1);
              return true;
            }
          return false;
        }
        return false;
      },
      Timeout);
  if (!Done) throw std::runtime_error("no " + Keysym + " key arrived; log:\n" + Log());
  return Found;
}

std::vector<KeyRecord> KeyRecorder::EventsThrough(const std::string& Keysym, int Count,
                                                  std::chrono::milliseconds Timeout) const {
  return WaitEventsThrough([this] { return Events(); }, [this] { return Log(); }, Keysym, Count, Timeout);
}

std::string TypedText(const std::vector<KeyRecord>& Events) {
  std::string Out;
  for (const KeyRecord& R : Events)
    if (R.Press) Out += R.Text;
  return Out;
}

std::vector<unsigned> KeysLeftDown(const std::vector<KeyRecord>& Events) {
  std::map<unsigned, int> Down;
  for (const KeyRecord& R : Events) Down[R.Keycode] = R.Press ? 1 : 0;
  std::vector<unsigned> Out;
  for (const auto& [Code, D] : Down)
    if (D) Out.push_back(Code);
  return Out;
}

LineChild::LineChild(const std::string& Program, const std::map<std::string, std::string>& Env) {
  Dir = MakeTempDir();
  int Fds[2];
  if (pipe2(Fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  try {
    Pid = StartProcess(Program, {}, Env, Dir + "/out.log", Fds[0]);
  } catch (...) {
    close(Fds[0]);
    close(Fds[1]);
    throw;
  }
  close(Fds[0]);
  Input = Fds[1];
}

LineChild::~LineChild() {
  close(Input);
  StopProcess(Pid);
  std::error_code Ignored;
  std::filesystem::remove_all(Dir, Ignored);
}

void LineChild::Send(const std::string& Line) {
  std::string All = Line + "\n";
  std::size_t Done = 0;
  while (Done < All.size()) {
    ssize_t N = write(Input, All.data() + Done, All.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) throw std::runtime_error("cannot write to child");
    Done += static_cast<std::size_t>(N);
  }
}

std::vector<std::string> LineChild::Answers() const {
  std::vector<std::string> Out;
  std::istringstream In(ReadFile(Dir + "/out.log"));
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind("done ", 0) == 0 || Line.rfind("error ", 0) == 0) Out.push_back(Line);
  return Out;
}

std::string LineChild::WaitAnswer(std::size_t Count, std::chrono::milliseconds Timeout) const {
  if (!WaitFor([&] { return Answers().size() >= Count; }, Timeout))
    throw std::runtime_error("no answer " + std::to_string(Count) + " from the child; output:\n" +
                             ReadFile(Dir + "/out.log"));
  return Answers()[Count - 1];
}

PseudoTerminal::PseudoTerminal() {
  Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) throw std::runtime_error("no pseudo-terminal");
  char Name[128];
  if (ptsname_r(Master, Name, sizeof Name) != 0) throw std::runtime_error("ptsname failed");
  Slave = Name;
  const int SlaveFd = open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (SlaveFd < 0) throw std::runtime_error("cannot open " + Slave);
  // Raw, so that bytes pass unchanged until the program sets the line up.
  // The terminal keeps its settings, and bytes written meanwhile, with no
  // slave open; the program refuses a port another process holds open.
  termios T{};
  tcgetattr(SlaveFd, &T);
  cfmakeraw(&T);
  tcsetattr(SlaveFd, TCSANOW, &T);
  close(SlaveFd);
}

PseudoTerminal::~PseudoTerminal() {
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

std::string UnescapeKeyrecText(const std::string& Text) {
  std::string Out;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '\\' && i + 1 < Text.size() && Text[i + 1] == '\\') {
      Out += '\\';
      ++i;
    } else if (Text[i] == '\\' && i + 3 < Text.size() && Text[i + 1] == 'x') {
      Out += static_cast<char>(std::stoi(Text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      Out += Text[i];
    }
  }
  return Out;
}

long ProcStatusKb(pid_t Pid, const std::string& Key) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind(Key + ":", 0) == 0) return std::stol(Line.substr(Key.size() + 1));
  return -1;
}

bool HoldsOpen(pid_t Pid, const std::string& Path) {
  std::error_code Ec;
  for (const auto& Fd : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", Ec)) {
    std::error_code Ignored;
    if (std::filesystem::read_symlink(Fd.path(), Ignored) == Path) return true;
  }
  return false;
}
