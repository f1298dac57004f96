// quorvane-xprobe: answers, by its exit code, whether the X display shows
// what the demo session waits for before it sends keys or takes a picture.
//   quorvane-xprobe menu        a popup menu is mapped and holds the keyboard
//   quorvane-xprobe tooltip     a tooltip is mapped
//   quorvane-xprobe focus NAME  the window named NAME is mapped and has the
//                               input focus
// Exit 0 when it holds, 1 when not (yet), 2 on a usage or display error.
// The matching window's id is printed on standard output.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool HasType(Display* D, Window W, const char* TypeName) {
  Atom Wanted = XInternAtom(D, TypeName, False);
  Atom Type;
  int Format;
  unsigned long Count, After;
  unsigned char* Data = nullptr;
  bool Found = false;
  if (XGetWindowProperty(D, W, XInternAtom(D, "_NET_WM_WINDOW_TYPE", False), 0, 16, False, XA_ATOM, &Type,
                         &Format, &Count, &After, &Data) == Success &&
      Data) {
    for (unsigned long I = 0; I < Count; ++I) Found = Found || reinterpret_cast<Atom*>(Data)[I] == Wanted;
  }
  if (Data) XFree(Data);
  return Found;
}

std::string NameOf(Display* D, Window W) {
  Atom Type;
  int Format;
  unsigned long Count, After;
  unsigned char* Data = nullptr;
  std::string Name;
  if (XGetWindowProperty(D, W, XInternAtom(D, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(D, "UTF8_STRING", False), &Type, &Format, &Count, &After, &Data) == Success &&
      Data) {
    Name.assign(reinterpret_cast<char*>(Data), Count);
  }
  if (Data) XFree(Data);
  if (Name.empty()) {
    char* Plain = nullptr;
    if (XFetchName(D, W, &Plain) && Plain) {
      Name = Plain;
      XFree(Plain);
    }
  }
  return Name;
}

// Mapped windows at the top of the tree (no window manager runs in the
// demo, so every program's windows are children of the root).
std::vector<Window> MappedTopLevels(Display* D) {
  Window Root, Parent, *Kids = nullptr;
  unsigned Count = 0;
  std::vector<Window> Out;
  if (!XQueryTree(D, DefaultRootWindow(D), &Root, &Parent, &Kids, &Count)) return Out;
  for (unsigned I = 0; I < Count; ++I) {
    XWindowAttributes A;
    if (XGetWindowAttributes(D, Kids[I], &A) && A.map_state == IsViewable) Out.push_back(Kids[I]);
  }
  if (Kids) XFree(Kids);
  return Out;
}

Window FindTyped(Display* D, const char* TypeName) {
  for (Window W : MappedTopLevels(D))
    if (HasType(D, W, TypeName)) return W;
  return None;
}

// Whether another client holds the keyboard. Asked only once the menu is
// mapped: the toolkit takes its grab before it maps a menu, so this probe
// never competes with it; if no one holds it, the probe lets go at once.
bool KeyboardHeldByOther(Display* D) {
  int Result = XGrabKeyboard(D, DefaultRootWindow(D), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (Result == GrabSuccess) {
    XUngrabKeyboard(D, CurrentTime);
    XSync(D, False);
    return false;
  }
  return Result == AlreadyGrabbed;
}

bool IsInside(Display* D, Window Inner, Window Outer) {
  while (Inner != None && Inner != PointerRoot) {
    if (Inner == Outer) return true;
    Window Root, Parent, *Kids = nullptr;
    unsigned Count = 0;
    if (!XQueryTree(D, Inner, &Root, &Parent, &Kids, &Count)) return false;
    if (Kids) XFree(Kids);
    if (Parent == Root) return false;
    Inner = Parent;
  }
  return false;
}

int Report(Window W) {
  if (W == None) return 1;
  std::printf("%lu\n", W);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string What = argc > 1 ? argv[1] : "";
  if (!(What == "menu" && argc == 2) && !(What == "tooltip" && argc == 2) && !(What == "focus" && argc == 3)) {
    std::fprintf(stderr, "usage: quorvane-xprobe menu | tooltip | focus NAME\n");
    return 2;
  }
  Display* D = XOpenDisplay(nullptr);
  if (!D) {
    std::fprintf(stderr, "quorvane-xprobe: cannot open the display\n");
    return 2;
  }
  int Code = 1;
  if (What == "menu") {
    Window Menu = FindTyped(D, "_NET_WM_WINDOW_TYPE_POPUP_MENU");
    Code = Menu != None && KeyboardHeldByOther(D) ? Report(Menu) : 1;
  } else if (What == "tooltip") {
    Code = Report(FindTyped(D, "_NET_WM_WINDOW_TYPE_TOOLTIP"));
  } else {
    Window Focus;
    int Revert;
    XGetInputFocus(D, &Focus, &Revert);
    for (Window W : MappedTopLevels(D))
      if (NameOf(D, W) == argv[2] && IsInside(D, Focus, W)) Code = Report(W);
  }
  XCloseDisplay(D);
  return Code;
}
