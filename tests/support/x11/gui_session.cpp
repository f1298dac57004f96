/*
 * Runs programs under test on a private Xvfb and looks at their windows through an Xlib connection
 * of its own. Spawn starts each child with its output in files in the session's folder and notes
 * its process id, so that the destructor can end what a test left running. Run builds on Spawn and
 * waits for the end; mouse, keyboard and screenshots go through it to command line tools. The tray
 * is a trayer process tracked apart from the other children, and can be stopped and started again
 * within a session.
 */
#include "tests/support/x11/gui_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

::Display* X(void* Dpy) { return static_cast<::Display*>(Dpy); }

// Windows may vanish while they are looked at; such errors are expected.
int IgnoreXErrors(::Display*, XErrorEvent*) { return 0; }

}  // namespace

// Reads the file at each call, so for a running child it gives the output written so far.
std::string ChildProcess::Stdout() const { return ReadWholeFile(StdoutPath); }
std::string ChildProcess::Stderr() const { return ReadWholeFile(StderrPath); }

GuiSession::GuiSession() {
  TempDir = MakeTestDir("gui");
  Server = std::make_unique<PrivateXvfb>(TempDir + "/xvfb.log");
  DisplayName = Server->Name();
  // The handler holds for the whole process, not just this connection. Xlib's default one would
  // end the test program at the first request for a window that has gone.
  XSetErrorHandler(IgnoreXErrors);
  Dpy = XOpenDisplay(DisplayName.c_str());
  if (!Dpy) throw std::runtime_error("cannot connect to Xvfb on " + DisplayName);
}

// Clients end before the server they are connected to, and the folder with their output goes last.
// QUORVANE_KEEP_GUI_DIR keeps the folder when it is set at all, even to an empty value.
GuiSession::~GuiSession() {
  for (pid_t Pid : Children) StopProcess(Pid, std::chrono::seconds(3));
  StopTray();
  if (Dpy) XCloseDisplay(X(Dpy));
  Server.reset();
  std::error_code Ignored;
  if (!getenv("QUORVANE_KEEP_GUI_DIR")) std::filesystem::remove_all(TempDir, Ignored);
}

std::map<std::string, std::string> GuiSession::ChildEnv(const std::map<std::string, std::string>& Extra) const {
  // No accessibility bus or session services in a private session.
  std::map<std::string, std::string> Vars{{"DISPLAY", DisplayName}, {"NO_AT_BRIDGE", "1"}, {"WAYLAND_DISPLAY", ""}};
  // Entries of Extra replace the defaults, so a test can give a child a session bus or another
  // DISPLAY.
  for (auto& [K, V] : Extra) Vars[K] = V;
  return Vars;
}

void GuiSession::StartTray() {
  // The number grows with each start, so a restarted tray does not write over the output of the
  // one before.
  static int Serial = 0;
  std::string Base = TempDir + "/trayer" + std::to_string(++Serial);
  ProcessOptions Options;
  Options.Env = ChildEnv({});
  Options.StdoutPath = Base + ".out";
  Options.StderrPath = Base + ".err";
  TrayPid = StartProcess({"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "160",
                      "--heighttype", "pixel", "--height", "32", "--transparent", "false", "--tint", "0xd0d0d0",
                      "--expand", "false", "--SetDockType", "false"},
                         Options);
  // Owning the selection is what makes trayer the system tray; a program started earlier might
  // find no tray to dock in.
  if (!WaitFor([&] { return TrayRunning(); }))
    throw std::runtime_error("trayer did not take the tray selection: " + ReadWholeFile(Base + ".err"));
}

void GuiSession::StopTray() {
  StopProcess(TrayPid, std::chrono::seconds(3));
  // Once the process has ended, its number may be given to another one, so it must not be kept for
  // a later stop.
  TrayPid = -1;
}

bool GuiSession::TrayRunning() const {
  Atom Sel = XInternAtom(X(Dpy), "_NET_SYSTEM_TRAY_S0", False);
  // The X server drops the ownership when trayer's connection closes, so this turns false however
  // trayer ends.
  return XGetSelectionOwner(X(Dpy), Sel) != None;
}

ChildProcess GuiSession::Spawn(const std::vector<std::string>& Argv, const std::map<std::string, std::string>& Env) {
  static int Serial = 0;
  std::string Base = TempDir + "/child" + std::to_string(++Serial);
  ChildProcess C;
  C.StdoutPath = Base + ".out";
  C.StderrPath = Base + ".err";
  ProcessOptions Options;
  Options.Env = ChildEnv(Env);
  Options.StdoutPath = C.StdoutPath;
  Options.StderrPath = C.StderrPath;
  C.Pid = StartProcess(Argv, Options);
  // The session keeps the id as well, so a caller may drop the returned ChildProcess without
  // leaving the program running.
  Children.push_back(C.Pid);
  return C;
}

// After an exit the entry in Children becomes -1, so that the destructor does not signal a process
// that has since got the same number. On a timeout the entry stays and the child is still stopped
// at the end of the session.
std::optional<int> GuiSession::WaitExit(ChildProcess& Child, std::chrono::milliseconds Timeout) {
  auto Code = ::WaitExit(Child.Pid, Timeout);
  if (Code) {
    for (pid_t& P : Children)
      if (P == Child.Pid) P = -1;
  }
  return Code;
}

void GuiSession::Stop(ChildProcess& Child, std::chrono::milliseconds Grace) {
  StopProcess(Child.Pid, Grace);
  for (pid_t& P : Children)
    if (P == Child.Pid) P = -1;
}

// For helpers that end by themselves. One that exceeds 20 seconds throws like one that fails, and
// stays in Children for the destructor to stop.
std::string GuiSession::Run(const std::vector<std::string>& Argv, const std::map<std::string, std::string>& Env) {
  ChildProcess C = Spawn(Argv, Env);
  auto Code = WaitExit(C, std::chrono::seconds(20));
  if (!Code || *Code != 0)
    throw std::runtime_error(Argv[0] + " failed (" + (Code ? std::to_string(*Code) : "timeout") +
                             "): " + C.Stderr());
  return C.Stdout();
}

std::vector<unsigned long> GuiSession::FindWindows(const std::string& Name) const {
  return ::FindWindows(X(Dpy), Name);
}

std::optional<unsigned long> GuiSession::FindWindow(const std::string& Name) const {
  auto All = FindWindows(Name);
  if (All.empty()) return std::nullopt;
  return All.front();
}

// Looks only at direct children of the root window. Popup menus are normally override-redirect, so
// a window manager does not put them inside a frame.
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
    // Reads at most 16 atoms. A window without the property, or with one of another type, yields
    // no items and so is no menu.
    if (XGetWindowProperty(D, W, TypeProp, 0, 16, False, XA_ATOM, &Type, &Format, &Count, &After, &Data) == Success &&
        Data) {
      for (unsigned long I = 0; I < Count; ++I)
        for (Atom M : MenuTypes) Menu = Menu || reinterpret_cast<Atom*>(Data)[I] == M;
      XFree(Data);
    }
    return Menu;
  };
  Window Root, Parent, *Kids = nullptr;
  unsigned int N = 0;
  if (!XQueryTree(D, DefaultRootWindow(D), &Root, &Parent, &Kids, &N)) return Found;
  for (unsigned int I = 0; I < N; ++I) {
    XWindowAttributes A;
    // The attributes call fails for a window that vanished since the tree was read, and such a
    // window is skipped. Menus that exist but are not shown are left out.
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
  // The position in the attributes is relative to the parent, so the window's origin is translated
  // to the root: borders aside, a window at (5, 20) in a frame at (100, 100) gives (105, 120). If
  // the window is already gone, the zeros set above are returned.
  XTranslateCoordinates(D, Window, DefaultRootWindow(D), 0, 0, &RX, &RY, &Child);
  return {RX, RY, A.width, A.height};
}

// A docked icon is embedded in a window of the tray, so the answer comes from the class hint of
// its outermost ancestor below the root.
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
  // A window that is itself top-level is embedded in nothing, not even when it belongs to trayer.
  if (W == Window) return false;
  XClassHint Hint{};
  bool Trayer = false;
  if (XGetClassHint(D, W, &Hint)) {
    // Leaving out the first letter matches both "Trayer" and "trayer" in the class.
    Trayer = (Hint.res_name && std::strstr(Hint.res_name, "trayer")) ||
             (Hint.res_class && std::strstr(Hint.res_class, "rayer"));
    if (Hint.res_name) XFree(Hint.res_name);
    if (Hint.res_class) XFree(Hint.res_class);
  }
  return Trayer;
}

unsigned long GuiSession::FocusedWindow() const {
  ::Display* D = X(Dpy);
  Window Focus = None;
  int Revert = 0;
  XGetInputFocus(D, &Focus, &Revert);
  // None is 0 already; PointerRoot means that focus follows the pointer, so neither names a
  // window.
  return Focus == PointerRoot ? 0 : Focus;
}

// Asks the program to close the window, as a window manager does for its close button; the program
// may still refuse or show a question first.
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
  // No reply is awaited, so without the flush the event could stay in Xlib's buffer.
  XFlush(D);
}

void GuiSession::Xdotool(const std::vector<std::string>& Args) {
  std::vector<std::string> Argv{"xdotool"};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  Run(Argv);
}

// Coordinates are those of the whole screen, as Rect returns them. A Count of 2 gives two clicks
// 60 ms apart, which can serve as a double click. It returns when xdotool has ended, and the
// program may handle the clicks later.
void GuiSession::Click(int X, int Y, int Button, int Count) {
  Xdotool({"mousemove", std::to_string(X), std::to_string(Y), "click", "--repeat", std::to_string(Count),
           "--delay", "60", std::to_string(Button)});
}

void GuiSession::Key(const std::string& Keys) { Xdotool({"key", "--delay", "40", Keys}); }

std::string GuiSession::Screenshot(const std::string& Name) {
  const char* Keep = getenv("QUORVANE_SCREENSHOT_DIR");
  // An empty variable counts as unset. Pictures in the session's folder are removed with it, so
  // set the variable to keep them.
  std::string Dir = Keep && *Keep ? Keep : TempDir;
  std::filesystem::create_directories(Dir);
  std::string Path = Dir + "/" + Name;
  Run({"import", "-window", "root", Path});
  return Path;
}
