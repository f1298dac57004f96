// quorvane-repeat-guard DISPLAY DEVICE: reads the driver's word on its
// standard input ('0' repeat off, '1' back on) until the driver is gone
// (end of file), then turns XKB key repeat on for DEVICE if it was off.
// Opens no X connection before that, and holds nothing else.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  char Last = '1';
  for (;;) {
    char Buffer[64];
    ssize_t N = read(STDIN_FILENO, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    for (ssize_t I = 0; I < N; ++I)
      if (Buffer[I] == '0' || Buffer[I] == '1') Last = Buffer[I];
  }
  if (Last == '1') return 0;
  Display* Dpy = XOpenDisplay(argv[1][0] ? argv[1] : nullptr);
  if (!Dpy) return 1;
  int Opcode, Event, Error, Major = XkbMajorVersion, Minor = XkbMinorVersion;
  int Result = 1;
  if (XkbQueryExtension(Dpy, &Opcode, &Event, &Error, &Major, &Minor)) {
    unsigned Device = static_cast<unsigned>(std::atoi(argv[2]));
    XkbChangeEnabledControls(Dpy, Device, XkbRepeatKeysMask, XkbRepeatKeysMask);
    XSync(Dpy, False);
    Result = 0;
  }
  XCloseDisplay(Dpy);
  return Result;
}
