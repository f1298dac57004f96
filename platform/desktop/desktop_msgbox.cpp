// A plain Xlib message box, shown on a connection of its own by the calling
// thread, which it holds until the box is answered. It takes the keyboard
// while it is open so that it can be answered without a window manager.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/desktop_x11.h"
#include "platform/msgbox/msgbox_backend.h"
#include "platform/runtime/runtime.h"

namespace {

struct Button {
  const char* Label;
  int Answer;
  XRectangle Box{};
};

std::vector<Button> ButtonsFor(UINT Type) {
  switch (Type & 0x0F) {
    case MB_OKCANCEL: return {{"OK", IDOK}, {"Cancel", IDCANCEL}};
    case MB_YESNO: return {{"Yes", IDYES}, {"No", IDNO}};
    case 0x03: return {{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}};
    default: return {{"OK", IDOK}};
  }
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out(1);
  for (char C : Text) {
    if (C == '\r') continue;
    if (C == '\n') Out.emplace_back();
    else Out.back() += C;
  }
  return Out;
}

void SetTitle(Display* Dpy, Window Win, const std::string& Caption) {
  // WM_NAME is Latin-1, which Windows-1252 matches for its letters;
  // _NET_WM_NAME carries the exact text.
  XStoreName(Dpy, Win, Caption.c_str());
  std::string Utf8 = Cp1252ToUtf8(Caption);
  XChangeProperty(Dpy, Win, XInternAtom(Dpy, "_NET_WM_NAME", False), XInternAtom(Dpy, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(Utf8.data()), static_cast<int>(Utf8.size()));
  Atom Dialog = XInternAtom(Dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(Dpy, Win, XInternAtom(Dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&Dialog), 1);
  XClassHint Class{const_cast<char*>("quorvane-msgbox"), const_cast<char*>("Quorvane")};
  XSetClassHint(Dpy, Win, &Class);
}

class Box {
 public:
  Box(Display* D, const std::string& Text, const std::string& Caption, UINT Type)
      : Dpy(D), TextLines(Lines(Text)), Buttons(ButtonsFor(Type)) {
    Font = XLoadQueryFont(Dpy, "fixed");
    int Screen = DefaultScreen(Dpy);
    int LineHeight = Font ? Font->ascent + Font->descent : 13;
    int Width = 240;
    for (const std::string& L : TextLines) Width = std::max(Width, TextWidth(L) + 2 * Margin);
    int ButtonWidth = 80, ButtonHeight = LineHeight + 12;
    int AllButtons = static_cast<int>(Buttons.size()) * (ButtonWidth + Margin) - Margin;
    Width = std::max(Width, AllButtons + 2 * Margin);
    int Height = Margin + static_cast<int>(TextLines.size()) * LineHeight + Margin + ButtonHeight + Margin;
    int X = Margin + (Width - 2 * Margin - AllButtons) / 2;
    for (Button& B : Buttons) {
      B.Box = {static_cast<short>(X), static_cast<short>(Height - Margin - ButtonHeight),
               static_cast<unsigned short>(ButtonWidth), static_cast<unsigned short>(ButtonHeight)};
      X += ButtonWidth + Margin;
    }
    int Left = std::max(0, (DisplayWidth(Dpy, Screen) - Width) / 2);
    int Top = std::max(0, (DisplayHeight(Dpy, Screen) - Height) / 2);
    Win = XCreateSimpleWindow(Dpy, RootWindow(Dpy, Screen), Left, Top, Width, Height, 1,
                              BlackPixel(Dpy, Screen), WhitePixel(Dpy, Screen));
    SetTitle(Dpy, Win, Caption);
    DeleteWindow = XInternAtom(Dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(Dpy, Win, &DeleteWindow, 1);
    XSelectInput(Dpy, Win, ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                               StructureNotifyMask);
    Gc = XCreateGC(Dpy, Win, 0, nullptr);
    if (Font) XSetFont(Dpy, Gc, Font->fid);
    XSetForeground(Dpy, Gc, BlackPixel(Dpy, Screen));
  }

  ~Box() {
    XUngrabKeyboard(Dpy, CurrentTime);
    XFreeGC(Dpy, Gc);
    XDestroyWindow(Dpy, Win);
    if (Font) XFreeFont(Dpy, Font);
    XSync(Dpy, False);
  }

  int Run() {
    XMapRaised(Dpy, Win);
    for (;;) {
      XEvent Ev;
      XNextEvent(Dpy, &Ev);
      switch (Ev.type) {
        case MapNotify: TakeKeyboard(); break;
        case Expose:
          if (Ev.xexpose.count == 0) Draw();
          break;
        case KeyPress: {
          KeySym Sym = XLookupKeysym(&Ev.xkey, 0);
          if (Sym == XK_Tab || Sym == XK_Right || Sym == XK_Left) {
            int N = static_cast<int>(Buttons.size());
            Focus = (Focus + (Sym == XK_Left ? N - 1 : 1)) % N;
            Draw();
          } else if (Sym == XK_Return || Sym == XK_KP_Enter || Sym == XK_space || Sym == XK_Escape) {
            PressedKey = Ev.xkey.keycode;
            PendingAnswer = Sym == XK_Escape ? Buttons.back().Answer : Buttons[Focus].Answer;
          }
          break;
        }
        case KeyRelease:
          // Answered on the release, so the key-up does not reach the window
          // that gets the keyboard back.
          if (PressedKey != 0 && Ev.xkey.keycode == PressedKey) return PendingAnswer;
          break;
        case ButtonPress: PressedButton = ButtonAt(Ev.xbutton.x, Ev.xbutton.y); break;
        case ButtonRelease:
          if (PressedButton >= 0 && ButtonAt(Ev.xbutton.x, Ev.xbutton.y) == PressedButton)
            return Buttons[PressedButton].Answer;
          PressedButton = -1;
          break;
        case ClientMessage:
          if (static_cast<Atom>(Ev.xclient.data.l[0]) == DeleteWindow) return Buttons.back().Answer;
          break;
        default: break;
      }
    }
  }

 private:
  static constexpr int Margin = 16;

  int TextWidth(const std::string& S) const {
    return Font ? XTextWidth(Font, S.data(), static_cast<int>(S.size())) : 6 * static_cast<int>(S.size());
  }

  void TakeKeyboard() {
    // Another client may hold a grab for a moment (an open menu); try briefly.
    for (int Try = 0; Try < 50; ++Try) {
      if (XGrabKeyboard(Dpy, Win, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  int ButtonAt(int X, int Y) const {
    for (std::size_t i = 0; i < Buttons.size(); ++i) {
      const XRectangle& R = Buttons[i].Box;
      if (X >= R.x && X < R.x + R.width && Y >= R.y && Y < R.y + R.height) return static_cast<int>(i);
    }
    return -1;
  }

  void Draw() {
    XClearWindow(Dpy, Win);
    int Ascent = Font ? Font->ascent : 10;
    int LineHeight = Font ? Font->ascent + Font->descent : 13;
    int Y = Margin + Ascent;
    for (const std::string& L : TextLines) {
      XDrawString(Dpy, Win, Gc, Margin, Y, L.data(), static_cast<int>(L.size()));
      Y += LineHeight;
    }
    for (std::size_t i = 0; i < Buttons.size(); ++i) {
      const Button& B = Buttons[i];
      XDrawRectangle(Dpy, Win, Gc, B.Box.x, B.Box.y, B.Box.width, B.Box.height);
      if (static_cast<int>(i) == Focus)
        XDrawRectangle(Dpy, Win, Gc, B.Box.x + 2, B.Box.y + 2, B.Box.width - 4, B.Box.height - 4);
      std::string Label = B.Label;
      XDrawString(Dpy, Win, Gc, B.Box.x + (B.Box.width - TextWidth(Label)) / 2,
                  B.Box.y + (B.Box.height + Ascent) / 2 - 1, Label.data(), static_cast<int>(Label.size()));
    }
    XFlush(Dpy);
  }

  Display* Dpy;
  std::vector<std::string> TextLines;
  std::vector<Button> Buttons;
  XFontStruct* Font = nullptr;
  Window Win = 0;
  GC Gc = nullptr;
  Atom DeleteWindow = None;
  int Focus = 0;
  unsigned PressedKey = 0;
  int PendingAnswer = IDOK;
  int PressedButton = -1;
};

}  // namespace

int BackendMessageBox(HWND /*Owner*/, const std::string& Text, const std::string& Caption, UINT Type) {
  DesktopInitX11Threads();
  Display* Dpy = XOpenDisplay(nullptr);
  if (!Dpy) return 0;  // as when the box cannot be created
  int Answer;
  {
    Box B(Dpy, Text, Caption, Type);
    Answer = B.Run();
  }
  XCloseDisplay(Dpy);
  return Answer;
}
