/*
 * Runs a private Xvfb server for GUI tests and drives the programs shown on it. The constructor
 * starts the server, reads its display number from a pipe and opens an Xlib connection; ChildEnv
 * then points later children at that display. Child output goes to files in a scratch folder and
 * is read back from there. Window queries use the connection directly, while input and screenshots
 * run external tools and wait for them to exit. A pid is set to -1 once reaped, so the
 * destructor's clean-up passes over it.
 */
#include "tests/e2e_gui/gui_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

::Display* X(void* Dpy) { return static_cast<::Display*>(Dpy); }

// A file that cannot be opened reads as an empty string, so error messages can be built without a
// check.
std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

pid_t SpawnRaw(const std::vector<std::string>& Argv, const std::vector<std::string>& Env,
               const std::string& OutPath, const std::string& ErrPath, int KeepFd = -1) {
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  // Output goes to files rather than pipes, so a child that prints a lot cannot block on a reader
  // that isn't there.
  posix_spawn_file_actions_addopen(&Actions, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&Actions, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  (void)KeepFd;  // inherited as is: the caller made it without close-on-exec
  // These arrays borrow the characters of Argv and Env, which must outlive the spawn call, and
  // exec needs the closing null in both.
  std::vector<char*> A, E;
  for (auto& S : Argv) A.push_back(const_cast<char*>(S.c_str()));
  A.push_back(nullptr);
  for (auto& S : Env) E.push_back(const_cast<char*>(S.c_str()));
  E.push_back(nullptr);
  pid_t Pid = -1;
  // The call returns its error number instead of setting errno, hence strerror(Rc) below.
  int Rc = posix_spawnp(&Pid, A[0], &Actions, nullptr, A.data(), E.data());
  posix_spawn_file_actions_destroy(&Actions);
  if (Rc != 0) throw std::runtime_error("cannot start " + Argv[0] + ": " + std::strerror(Rc));
  return Pid;
}

// Waits for a child without polling its state: a pidfd becomes readable
// when the process ends.
std::optional<int> WaitPid(pid_t Pid, std::chrono::milliseconds Timeout) {
  // Where the kernel has no pidfd_open this is negative, and the code below falls back to repeated
  // non-blocking waitpid calls.
  int Fd = static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
  if (Fd >= 0) {
    pollfd P{Fd, POLLIN, 0};
    int Rc;
    do Rc = poll(&P, 1, static_cast<int>(Timeout.count()));
    while (Rc < 0 && errno == EINTR);
    close(Fd);
    if (Rc == 0) return std::nullopt;
  }
  int WaitStatus = 0;
  // After poll has reported the end, a blocking waitpid returns at once and reaps the child.
  if (waitpid(Pid, &WaitStatus, Fd >= 0 ? 0 : WNOHANG) != Pid) {
    bool Ended = WaitFor([&] { return waitpid(Pid, &WaitStatus, WNOHANG) == Pid; }, Timeout);
    if (!Ended) return std::nullopt;
  }
  if (WIFEXITED(WaitStatus)) return WEXITSTATUS(WaitStatus);
  // Follows the shell convention: a child ended by SIGKILL (9) yields 137, which cannot be
  // mistaken for success.
  if (WIFSIGNALED(WaitStatus)) return 128 + WTERMSIG(WaitStatus);
  return -1;
}

std::string WindowName(::Display* D, Window W) {
  Atom NetName = XInternAtom(D, "_NET_WM_NAME", False);
  Atom Utf8 = XInternAtom(D, "UTF8_STRING", False);
  Atom Type;
  int Format;
  unsigned long Count, After;
  unsigned char* Data = nullptr;
  // The length counts 32-bit units, so up to 4096 bytes of the name are read. Windows without this
  // property fall through to the older WM_NAME.
  if (XGetWindowProperty(D, W, NetName, 0, 1024, False, Utf8, &Type, &Format, &Count, &After, &Data) == Success &&
      Data) {
    std::string Name(reinterpret_cast<char*>(Data), Count);
    XFree(Data);
    return Name;
  }
  char* Old = nullptr;
  if (XFetchName(D, W, &Old) && Old) {
    std::string Name(Old);
    XFree(Old);
    return Name;
  }
  return {};
}

// Visits the descendants of W, each parent before its children, but not W itself. The child list
// is copied and freed before recursing, and a window that has vanished merely ends its own branch.
template <class F>
void Walk(::Display* D, Window W, const F& Visit) {
  Window Root, Parent, *Kids = nullptr;
  unsigned int N = 0;
  if (!XQueryTree(D, W, &Root, &Parent, &Kids, &N)) return;
  std::vector<Window> List(Kids, Kids + N);
  if (Kids) XFree(Kids);
  for (Window K : List) {
    Visit(K);
    Walk(D, K, Visit);
  }
}

// IsViewable also requires mapped ancestors, so a mapped window inside a hidden parent does not
// count.
bool Viewable(::Display* D, Window W) {
  XWindowAttributes A;
  return XGetWindowAttributes(D, W, &A) && A.map_state == IsViewable;
}

// Windows may vanish while they are looked at; such errors are expected.
int IgnoreXErrors(::Display*, XErrorEvent*) { return 0; }

}  // namespace

std::string ChildProcess::Stdout() const { return ReadFile(StdoutPath); }
std::string ChildProcess::Stderr() const { return ReadFile(StderrPath); }

GuiSession::GuiSession() {
  char Template[] = "/tmp/quorvane-gui-XXXXXX";
  if (!mkdtemp(Template)) throw std::runtime_error("cannot make a scratch folder");
  TempDir = Template;

  // Xvfb picks a free display number itself and writes it to this pipe.
  int Pipe[2];
  if (pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> Env;
  // The server gets the plain environment, because ChildEnv needs the display number that is still
  // to be read.
  for (char** E = environ; *E; ++E) Env.emplace_back(*E);
  XvfbPid = SpawnRaw({"Xvfb", "-displayfd", std::to_string(Pipe[1]), "-screen", "0", "1024x768x24", "-nolisten",
                      "tcp", "-noreset"},
                     Env, TempDir + "/xvfb.out", TempDir + "/xvfb.err", Pipe[1]);
  // With the parent's write end closed, a server that dies early gives end-of-file here instead of
  // using up the whole deadline.
  close(Pipe[1]);
  std::string Number;
  pollfd P{Pipe[0], POLLIN, 0};
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    // The remaining time is worked out again for each byte, so 20 seconds bound the whole number.
    // A server that writes "99" and a newline leads to the display name ":99".
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0 || poll(&P, 1, static_cast<int>(Left.count())) <= 0) break;
    char C;
    if (read(Pipe[0], &C, 1) != 1 || C == '\n') break;
    Number += C;
  }
  close(Pipe[0]);
  if (Number.empty()) {
    KillChild(XvfbPid);
    throw std::runtime_error("Xvfb did not start: " + ReadFile(TempDir + "/xvfb.err"));
  }
  DisplayName = ":" + Number;
  // Xlib's default handler exits the process on a protocol error. The handler is process-wide, so
  // it also covers other connections in the test.
  XSetErrorHandler(IgnoreXErrors);
  Dpy = XOpenDisplay(DisplayName.c_str());
  if (!Dpy) {
    // A constructor that throws gets no destructor call, so the server has to be stopped here.
    KillChild(XvfbPid);
    throw std::runtime_error("cannot connect to Xvfb on " + DisplayName);
  }
}

GuiSession::~GuiSession() {
  // Clients go first and the server last, so they are not cut off from their display while
  // shutting down.
  for (pid_t& Pid : Children) KillChild(Pid);
  KillChild(TrayPid);
  if (Dpy) XCloseDisplay(X(Dpy));
  KillChild(XvfbPid);
  std::error_code Ignored;
  if (!getenv("QUORVANE_KEEP_GUI_DIR")) std::filesystem::remove_all(TempDir, Ignored);
}

// The first waitpid returns 0 only for a child that still runs; one that has ended is reaped by
// it. SIGTERM gets three seconds, then SIGKILL, which cannot be caught. Resetting the caller's pid
// makes a second call harmless, as when StopTray is followed by the destructor.
void GuiSession::KillChild(pid_t& Pid) {
  if (Pid <= 0) return;
  if (waitpid(Pid, nullptr, WNOHANG) == 0) {
    kill(Pid, SIGTERM);
    if (!WaitPid(Pid, std::chrono::seconds(3))) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
  Pid = -1;
}

std::vector<std::string> GuiSession::ChildEnv(const std::map<std::string, std::string>& Extra) const {
  std::map<std::string, std::string> Vars;
  for (char** E = environ; *E; ++E) {
    std::string S(*E);
    // Splitting at the first "=" keeps later ones in the value: "A=b=c" gives A the value "b=c".
    auto Eq = S.find('=');
    if (Eq != std::string::npos) Vars[S.substr(0, Eq)] = S.substr(Eq + 1);
  }
  Vars["DISPLAY"] = DisplayName;
  // No accessibility bus or session services in a private session.
  Vars["NO_AT_BRIDGE"] = "1";
  // Otherwise a toolkit that prefers Wayland could open its windows on the user's desktop instead
  // of Xvfb.
  Vars.erase("WAYLAND_DISPLAY");
  // Applied last, so a caller can override even DISPLAY. An empty value removes the variable
  // rather than setting it to nothing.
  for (auto& [K, V] : Extra) {
    if (V.empty())
      Vars.erase(K);
    else
      Vars[K] = V;
  }
  std::vector<std::string> Out;
  for (auto& [K, V] : Vars) Out.push_back(K + "=" + V);
  return Out;
}

void GuiSession::StartTray() {
  static int Serial = 0;
  // The serial gives each start its own logs, since SpawnRaw truncates existing files.
  std::string Base = TempDir + "/trayer" + std::to_string(++Serial);
  TrayPid = SpawnRaw({"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "160",
                      "--heighttype", "pixel", "--height", "32", "--transparent", "false", "--tint", "0xd0d0d0",
                      "--expand", "false", "--SetDockType", "false"},
                     ChildEnv({}), Base + ".out", Base + ".err");
  // A running process is not enough: programs find the tray through the owner of this selection.
  if (!WaitFor([&] { return TrayRunning(); }))
    throw std::runtime_error("trayer did not take the tray selection: " + ReadFile(Base + ".err"));
}

void GuiSession::StopTray() { KillChild(TrayPid); }

// The S0 suffix names screen 0, the one Xvfb is started with. The server drops the ownership when
// the tray's connection closes, so this turns false after StopTray.
bool GuiSession::TrayRunning() const {
  Atom Sel = XInternAtom(X(Dpy), "_NET_SYSTEM_TRAY_S0", False);
  return XGetSelectionOwner(X(Dpy), Sel) != None;
}

ChildProcess GuiSession::Spawn(const std::vector<std::string>& Argv, const std::map<std::string, std::string>& Env) {
  static int Serial = 0;
  std::string Base = TempDir + "/child" + std::to_string(++Serial);
  ChildProcess C;
  C.StdoutPath = Base + ".out";
  C.StderrPath = Base + ".err";
  C.Pid = SpawnRaw(Argv, ChildEnv(Env), C.StdoutPath, C.StderrPath);
  Children.push_back(C.Pid);
  return C;
}

std::optional<int> GuiSession::WaitExit(ChildProcess& Child, std::chrono::milliseconds Timeout) {
  auto Code = WaitPid(Child.Pid, Timeout);
  // A reaped pid may be reused by the system, so it is struck from Children before the destructor
  // could signal a stranger. After a timeout it stays listed.
  if (Code) {
    for (pid_t& P : Children)
      if (P == Child.Pid) P = -1;
  }
  return Code;
}

// Timeouts, non-zero exits and deaths by signal all throw, with the child's stderr in the message.
std::string GuiSession::Run(const std::vector<std::string>& Argv, const std::map<std::string, std::string>& Env) {
  ChildProcess C = Spawn(Argv, Env);
  auto Code = WaitExit(C, std::chrono::seconds(20));
  if (!Code || *Code != 0)
    throw std::runtime_error(Argv[0] + " failed (" + (Code ? std::to_string(*Code) : "timeout") +
                             "): " + C.Stderr());
  return C.Stdout();
}

std::vector<unsigned long> GuiSession::FindWindows(const std::string& Name) const {
  std::vector<unsigned long> Found;
  ::Display* D = X(Dpy);
  Walk(D, DefaultRootWindow(D), [&](Window W) {
    if (WindowName(D, W) == Name && Viewable(D, W)) Found.push_back(W);
  });
  return Found;
}

// With several matches the first in tree order wins; among siblings that is the lowest in the
// stacking order.
std::optional<unsigned long> GuiSession::FindWindow(const std::string& Name) const {
  auto All = FindWindows(Name);
  if (All.empty()) return std::nullopt;
  return All.front();
}

std::vector<unsigned long> GuiSession::MenuWindows() const {
  std::vector<unsigned long> Found;
  ::Display* D = X(Dpy);
  Atom TypeProp = XInternAtom(D, "_NET_WM_WINDOW_TYPE", False);
  Atom MenuTypes[] = {XInternAtom(D, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False),
                      XInternAtom(D, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False),
                      XInternAtom(D, "_NET_WM_WINDOW_TYPE_MENU", False)};
  auto IsMenu = [&](Window W) {
    Atom Type;
    int Format;
    unsigned long Count, After;
    unsigned char* Data = nullptr;
    bool Menu = false;
    if (XGetWindowProperty(D, W, TypeProp, 0, 16, False, XA_ATOM, &Type, &Format, &Count, &After, &Data) == Success &&
        Data) {
      // The property may list several types in order of preference, and one menu type among them
      // is enough. Xlib hands out format 32 data as longs, which matches the size of Atom.
      for (unsigned long I = 0; I < Count; ++I)
        for (Atom M : MenuTypes) Menu = Menu || reinterpret_cast<Atom*>(Data)[I] == M;
      XFree(Data);
    }
    return Menu;
  };
  Window Root, Parent, *Kids = nullptr;
  unsigned int N = 0;
  if (!XQueryTree(D, DefaultRootWindow(D), &Root, &Parent, &Kids, &N)) return Found;
  // Only direct children of the root are examined, unlike the full walk in FindWindows.
  for (unsigned int I = 0; I < N; ++I) {
    XWindowAttributes A;
    if (XGetWindowAttributes(D, Kids[I], &A) && A.map_state == IsViewable && IsMenu(Kids[I]))
      Found.push_back(Kids[I]);
  }
  if (Kids) XFree(Kids);
  return Found;
}

WindowRect GuiSession::Rect(unsigned long Window) const {
  ::Display* D = X(Dpy);
  XWindowAttributes A{};
  XGetWindowAttributes(D, Window, &A);
  int RX = 0, RY = 0;
  ::Window Child;
  // The attributes give a position relative to the parent, so the window's own origin is
  // translated to root coordinates, which Click expects.
  XTranslateCoordinates(D, Window, DefaultRootWindow(D), 0, 0, &RX, &RY, &Child);
  return {RX, RY, A.width, A.height};
}

bool GuiSession::IsInTray(unsigned long Window) const {
  ::Display* D = X(Dpy);
  ::Window W = Window, Root, Parent, *Kids = nullptr;
  unsigned int N;
  // Climb to the top-level window and ask whose it is.
  for (;;) {
    if (!XQueryTree(D, W, &Root, &Parent, &Kids, &N)) return false;
    if (Kids) XFree(Kids);
    if (Parent == Root) break;
    W = Parent;
  }
  // A window that is itself top-level has not been embedded in anything.
  if (W == Window) return false;
  XClassHint Hint{};
  bool Trayer = false;
  if (XGetClassHint(D, W, &Hint)) {
    // Leaving off the first letter lets "rayer" match both "Trayer" and "trayer".
    Trayer = (Hint.res_name && std::strstr(Hint.res_name, "trayer")) ||
             (Hint.res_class && std::strstr(Hint.res_class, "rayer"));
    if (Hint.res_name) XFree(Hint.res_name);
    if (Hint.res_class) XFree(Hint.res_class);
  }
  return Trayer;
}

// Sends the message a window manager sends for its close button, so the program may still ask or
// refuse. With an empty event mask it goes to the client that created the window.
void GuiSession::RequestClose(unsigned long Window) const {
  ::Display* D = X(Dpy);
  XEvent E{};
  E.xclient.type = ClientMessage;
  E.xclient.window = Window;
  E.xclient.message_type = XInternAtom(D, "WM_PROTOCOLS", False);
  E.xclient.format = 32;
  E.xclient.data.l[0] = static_cast<long>(XInternAtom(D, "WM_DELETE_WINDOW", False));
  E.xclient.data.l[1] = CurrentTime;
  XSendEvent(D, Window, False, NoEventMask, &E);
  // No reply is awaited, so without the flush the request could sit in Xlib's buffer.
  XFlush(D);
}

void GuiSession::Xdotool(const std::vector<std::string>& Args) {
  std::vector<std::string> Argv{"xdotool"};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  Run(Argv);
}

// One xdotool process moves and clicks, so Click(10, 20, 1, 2) is a double click with 60 ms
// between presses.
void GuiSession::Click(int X, int Y, int Button, int Count) {
  Xdotool({"mousemove", std::to_string(X), std::to_string(Y), "click", "--repeat", std::to_string(Count),
           "--delay", "60", std::to_string(Button)});
}

void GuiSession::Key(const std::string& Keys) { Xdotool({"key", "--delay", "40", Keys}); }

void GuiSession::Screenshot(const std::string& Path) { Run({"import", "-window", "root", Path}); }
