/*
 * Starts a private Xvfb and answers questions about it through Xlib connections that are opened
 * for one query and closed again, so the queries share no connection state. The window finder
 * works on a connection handed in by its caller, and the member of the same name lends it a
 * temporary one. Tools and the key recorder run as child processes that reach the server through
 * the DISPLAY value from Env(). The recorder's results come back through a log file, so the server
 * object must exist first and keep running while keys are being recorded.
 */
#include "tests/support/x11/x11_harness.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace {

// Windows may vanish while they are looked at; such errors are expected.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

// Walks the window tree with an explicit stack instead of recursion. The error handler is global
// to the process, so the old one is saved here and put back at the end.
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
    // A window that vanished after its parent listed it fails here and is skipped with its
    // subtree.
    if (!XQueryTree(Dpy, W, &Root, &Parent, &Children, &Count)) continue;
    // Depth first, in stacking order from the bottom, as the tree lists them.
    for (unsigned i = Count; i-- > 0;) Pending.push_back(Children[i]);
    if (Children) XFree(Children);
    // The root is the starting point of the walk and is not itself a candidate.
    if (W == DefaultRootWindow(Dpy)) continue;
    XWindowAttributes A{};
    // IsViewable means that the window and its ancestors are mapped, so a mapped window inside a
    // hidden parent is left out.
    if (HasName(W) && XGetWindowAttributes(Dpy, W, &A) && A.map_state == IsViewable) Found.push_back(W);
  }
  // X errors arrive asynchronously. This round trip brings in the outstanding ones while the
  // ignoring handler is still installed; restored too early, the previous handler would get them.
  XSync(Dpy, False);
  XSetErrorHandler(Previous);
  return Found;
}

PrivateXvfb::PrivateXvfb(const std::string& LogPath) {
  int Fds[2];
  if (pipe(Fds) != 0) throw std::runtime_error("pipe failed");
  // The read end must not leak into the child. The write end stays inheritable, because Xvfb is
  // given its descriptor number and writes to it.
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
  // With the parent's copy closed, the death of Xvfb shows up as end of file in read, instead of
  // using up the whole wait.
  close(Fds[1]);
  std::string Number;
  auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Number.find('\n') == std::string::npos) {
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now());
    pollfd P{Fds[0], POLLIN, 0};
    // The poll gets just what is left of the 20 seconds, so several short reads cannot stretch the
    // deadline. Timeout, error and end of file leave by the same way: no newline in Number.
    if (Left.count() <= 0 || poll(&P, 1, static_cast<int>(Left.count())) <= 0) break;
    char Buf[32];
    ssize_t N = read(Fds[0], Buf, sizeof Buf);
    if (N <= 0) break;
    Number.append(Buf, static_cast<std::size_t>(N));
  }
  close(Fds[0]);
  if (Number.find('\n') == std::string::npos) {
    // The destructor does not run for a constructor that throws, so the process has to be ended
    // here.
    StopProcess(Pid);
    throw std::runtime_error("Xvfb did not start" + (LogPath.empty() ? "" : ": " + ReadWholeFile(LogPath)));
  }
  // The server reports a line such as "99\n", which becomes ":99".
  DisplayName = ":" + Number.substr(0, Number.find('\n'));
}

PrivateXvfb::~PrivateXvfb() { StopProcess(Pid); }

void PrivateXvfb::SetLayout(const std::string& Layout) { Run("setxkbmap", {Layout}); }

void PrivateXvfb::Run(const std::string& Program, const std::vector<std::string>& Args) const {
  pid_t P = StartProcess(Program, Args, Env());
  std::optional<int> Rc = WaitExit(P, std::chrono::seconds(30));
  if (!Rc) StopProcess(P);
  // An empty optional compares unequal to 0, so a timeout throws as well, reported as -1.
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
  // The leading :: picks the free function; inside the class the member's name would hide it.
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

// Climbs from the focused window until the parent is the root. With focus in an entry inside a
// frame inside the root, it stops at the frame.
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
  // The 32 bytes hold one bit for each of 256 key codes: code 38 is byte 4, bit 6.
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
    // The two events wait in Xlib's buffer until this call sends them and waits for the server to
    // process them, before the connection is closed.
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
  // The map is a flat array with PerCode keysyms per key code, its first row belonging to code
  // Min.
  KeySym* Map = XGetKeyboardMapping(Dpy, static_cast<KeyCode>(Min), Max - Min + 1, &PerCode);
  int Found = 0;
  for (int Code = 0; Code <= Max - Min; ++Code)
    for (int i = 0; i < PerCode; ++i)
      if (Map[Code * PerCode + i] == Sym) {
        // A key code that carries Sym at several levels counts once.
        ++Found;
        break;
      }
  XFree(Map);
  XCloseDisplay(Dpy);
  return Found;
}

KeyRecorder::KeyRecorder(const PrivateXvfb& Server, const std::string& KeyrecPath,
                         const std::vector<std::string>& Args) {
  Dir = MakeTestDir("keys");
  LogPath = Dir + "/keys.log";
  std::vector<std::string> All = Args;
  All.insert(All.end(), {"-o", LogPath});
  Pid = StartProcess(KeyrecPath, All, Server.Env(), Dir + "/keyrec.err");
  if (!WaitFor([&] { return ReadWholeFile(LogPath).find("ready\n") != std::string::npos; })) {
    // The error text is read before the folder that holds it is removed. Cleanup happens here
    // because the destructor will not run.
    std::string Err = ReadWholeFile(Dir + "/keyrec.err");
    StopProcess(Pid);
    std::filesystem::remove_all(Dir);
    throw std::runtime_error("quorvane-keyrec did not take the focus: " + Err);
  }
}

KeyRecorder::~KeyRecorder() {
  // The child is stopped first, so it cannot write into the folder while it is removed. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  StopProcess(Pid);
  std::error_code Ignored;
  std::filesystem::remove_all(Dir, Ignored);
}

std::string KeyRecorder::Log() const { return ReadWholeFile(LogPath); }

std::vector<KeyRecord> KeyRecorder::Events() const { return ParseKeyrecLog(ReadWholeFile(LogPath)); }

std::vector<KeyRecord> KeyRecorder::EventsThrough(const std::string& Keysym, int Count,
                                                  std::chrono::milliseconds Timeout) const {
  // Callables rather than results are passed, so that a call reads the log file afresh.
  return WaitEventsThrough([this] { return Events(); }, [this] { return Log(); }, Keysym, Count, Timeout);
}
