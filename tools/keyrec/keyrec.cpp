// quorvane-keyrec [-x] [-o FILE] [-t TITLE]
//
// Opens a window on $DISPLAY, takes the input focus and writes one line per
// key event, flushed at once, to FILE or standard output:
//
//   ready                                   once the window has the focus
//   press|release <TAB> keycode <TAB> keysym name <TAB> text <TAB> state
//   focus <TAB> in|out
//   mapping <TAB> keyboard|modifier|pointer <TAB> first keycode <TAB> count
//
// It decodes keys as toolkits do, through an input method context
// (Xutf8LookupString). With -x it is a plain Xlib client instead, as the
// Xlib manual shows one: no input method, no keymap loaded before the first
// key, XRefreshKeyboardMapping on each MappingNotify and XLookupString on
// each key press.
//
// text is what the press types, UTF-8, with "\" written "\\" and control
// characters as "\xNN"; empty for releases and for keys that type nothing.
// state is the modifier mask of the event in hexadecimal.
//
// When the focus falls back to the root window (a dialog that had it was
// closed and there is no window manager to hand it on), the window takes it
// again.
#include <X11/Xlib.h>
#include <poll.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/keyrec/latin1.h"
#include "tools/recording/recording.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: quorvane-keyrec [-x] [-o FILE] [-t TITLE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* OutputPath = nullptr;
  const char* Title = "quorvane-keyrec";
  bool Plain = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-x") == 0) Plain = true;
    else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) OutputPath = argv[++i];
    else if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc) Title = argv[++i];
    else return Usage();
  }
  FILE* Out = stdout;
  if (OutputPath && !(Out = std::fopen(OutputPath, "w"))) {
    std::perror(OutputPath);
    return 1;
  }

  // Text is logged as UTF-8 whatever the caller's locale.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
  XSetLocaleModifiers("@im=none");

  Display* Dpy = XOpenDisplay(nullptr);
  if (!Dpy) {
    std::fprintf(stderr, "quorvane-keyrec: cannot open display\n");
    return 1;
  }
  // Xlib loads its keymap and asks for map changes at its first key lookup;
  // done now, so that bindings made before the first key are not missed.
  if (!Plain) XKeysymToKeycode(Dpy, XK_space);
  int Screen = DefaultScreen(Dpy);
  Window Win = XCreateSimpleWindow(Dpy, RootWindow(Dpy, Screen), 0, 0, 480, 240, 1, BlackPixel(Dpy, Screen),
                                   WhitePixel(Dpy, Screen));
  XStoreName(Dpy, Win, Title);
  XSelectInput(Dpy, Win, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);

  XIM Im = Plain ? nullptr : XOpenIM(Dpy, nullptr, nullptr, nullptr);
  XIC Ic = nullptr;
  if (Im)
    Ic = XCreateIC(Im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, Win, XNFocusWindow, Win,
                   nullptr);
  XMapRaised(Dpy, Win);

  bool Ready = false;
  for (;;) {
    if (XPending(Dpy) == 0) {
      pollfd P{ConnectionNumber(Dpy), POLLIN, 0};
      if (poll(&P, 1, 50) == 0 && Ready) {
        Window Focus;
        int Revert;
        XGetInputFocus(Dpy, &Focus, &Revert);
        if (Focus == None || Focus == PointerRoot || Focus == DefaultRootWindow(Dpy))
          XSetInputFocus(Dpy, Win, RevertToParent, CurrentTime);
      }
      continue;
    }
    XEvent Ev;
    XNextEvent(Dpy, &Ev);
    // Compose sequences (dead keys) are handled as an application would.
    bool Filtered = XFilterEvent(&Ev, None);
    switch (Ev.type) {
      case MapNotify:
        XSetInputFocus(Dpy, Win, RevertToParent, CurrentTime);
        break;
      case MappingNotify: {
        XRefreshKeyboardMapping(&Ev.xmapping);
        const int R = Ev.xmapping.request;
        std::fprintf(Out, "mapping\t%s\t%d\t%d\n",
                     R == MappingKeyboard ? "keyboard" : R == MappingModifier ? "modifier" : "pointer",
                     Ev.xmapping.first_keycode, Ev.xmapping.count);
        std::fflush(Out);
        break;
      }
      case FocusIn:
      case FocusOut:
        if (Ev.xfocus.mode == NotifyGrab || Ev.xfocus.mode == NotifyUngrab) break;
        std::fprintf(Out, "focus\t%s\n", Ev.type == FocusIn ? "in" : "out");
        if (Ev.type == FocusIn && !Ready) {
          Ready = true;
          std::fprintf(Out, "ready\n");
        }
        std::fflush(Out);
        break;
      case KeyPress:
      case KeyRelease: {
        char Buffer[64] = {};
        KeySym Sym = NoSymbol;
        std::string Text;
        if (Ev.type == KeyPress && Ic && !Filtered) {
          Status St = 0;
          int N = Xutf8LookupString(Ic, &Ev.xkey, Buffer, sizeof Buffer - 1, &Sym, &St);
          if (St == XLookupChars || St == XLookupBoth) Text.assign(Buffer, N);
        } else {
          int N = XLookupString(&Ev.xkey, Buffer, sizeof Buffer - 1, &Sym, nullptr);
          std::string_view Bytes(Buffer, static_cast<std::size_t>(N));
          // XLookupString writes the locale's charset, UTF-8 here; without an
          // input method the toolkit mode still takes it as Latin-1, as
          // before.
          if (Ev.type == KeyPress && !Filtered) Text = Plain ? std::string(Bytes) : Latin1ToUtf8(Bytes);
        }
        const char* Name = Sym != NoSymbol ? XKeysymToString(Sym) : nullptr;
        std::fprintf(Out, "%s\t%u\t%s\t%s\t%x\n", Ev.type == KeyPress ? "press" : "release", Ev.xkey.keycode,
                     Name ? Name : "NoSymbol", EscapeRecorded(Text).c_str(),
                     Ev.xkey.state);
        std::fflush(Out);
        break;
      }
      default: break;
    }
  }
}
