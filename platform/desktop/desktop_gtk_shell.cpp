// The notification area on X11: one GtkStatusIcon (XEmbed tray icon) per
// window and icon id. Mouse presses and releases on it reach the window as
// its callback message, with double clicks reported as Windows reports them.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/desktop/desktop_gtk_forms.h"
#include "platform/desktop/desktop_gtk_main.h"
#include "platform/desktop/desktop_gtk_shell.h"
#include "platform/messages/messages.h"
#include "platform/resources/resources.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/shell_backend.h"

// GLib defines TRUE and FALSE as macros: its headers come after ours.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// GtkStatusIcon is the XEmbed tray icon that trays such as trayer and the
// panels of most X11 desktops show; GTK marks it deprecated in favour of
// desktop-specific services that need a session bus.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

struct TrayIcon {
  HWND Wnd = 0;
  UINT Id = 0;
  UINT CallbackMessage = 0;
  HICON Icon = 0;
  GtkStatusIcon* StatusIcon = nullptr;
  // The last button-down that may begin a double click.
  guint DownButton = 0;
  guint32 DownTime = 0;
  double DownX = 0, DownY = 0;
};

using IconKey = std::pair<HWND, UINT>;
std::map<IconKey, std::unique_ptr<TrayIcon>>& Icons() {
  static auto* I = new std::map<IconKey, std::unique_ptr<TrayIcon>>;  // touched on the GUI thread only
  return *I;
}

std::string TipText(const NOTIFYICONDATAA& Data) {
  return Cp1252ToUtf8(std::string(Data.szTip, strnlen(Data.szTip, sizeof Data.szTip)));
}

bool TrayManagerRunning() {
  // XEmbed trays exist on X displays only.
  if (DesktopOnWayland()) return false;
  GdkScreen* Screen = gdk_screen_get_default();
  Display* Dpy = GDK_DISPLAY_XDISPLAY(gdk_screen_get_display(Screen));
  std::string Name = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(Screen));
  return XGetSelectionOwner(Dpy, XInternAtom(Dpy, Name.c_str(), False)) != None;
}

// The image of Icon at Size pixels: the group's image of that size, else
// the nearest larger one scaled down (or the largest scaled up).
GdkPixbuf* IconPixbuf(HICON Icon, int Size) {
  auto Images = IconImages(Icon);
  if (Size <= 0) Size = 16;
  const IconImage* Best = nullptr;
  for (const auto& Image : Images) {
    if (Image.Width <= 0 || Image.Height <= 0 || Image.Argb.size() < size_t(Image.Width) * Image.Height) continue;
    auto Better = [&](const IconImage& A, const IconImage& B) {
      bool AFits = A.Width >= Size, BFits = B.Width >= Size;
      if (AFits != BFits) return AFits;
      return AFits ? A.Width < B.Width : A.Width > B.Width;
    };
    if (!Best || Better(Image, *Best)) Best = &Image;
  }
  if (!Best) {
    // An icon with no image still takes its place in the tray, blank.
    GdkPixbuf* Blank = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, Size, Size);
    gdk_pixbuf_fill(Blank, 0);
    return Blank;
  }
  GdkPixbuf* Pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, Best->Width, Best->Height);
  guchar* Pixels = gdk_pixbuf_get_pixels(Pixbuf);
  int Stride = gdk_pixbuf_get_rowstride(Pixbuf);
  for (int Y = 0; Y < Best->Height; ++Y) {
    for (int X = 0; X < Best->Width; ++X) {
      std::uint32_t P = Best->Argb[size_t(Y) * Best->Width + X];
      guchar* Out = Pixels + Y * Stride + X * 4;
      Out[0] = (P >> 16) & 0xFF;
      Out[1] = (P >> 8) & 0xFF;
      Out[2] = P & 0xFF;
      Out[3] = (P >> 24) & 0xFF;
    }
  }
  if (Best->Width == Size && Best->Height == Size) return Pixbuf;
  // Whole multiples keep the pixel art sharp; other sizes are smoothed.
  bool Whole = Size % Best->Width == 0;
  GdkPixbuf* Scaled = gdk_pixbuf_scale_simple(Pixbuf, Size, Size, Whole ? GDK_INTERP_NEAREST : GDK_INTERP_HYPER);
  g_object_unref(Pixbuf);
  return Scaled;
}

void ShowImage(TrayIcon& T, int Size) {
  GdkPixbuf* Pixbuf = IconPixbuf(T.Icon, Size);
  gtk_status_icon_set_from_pixbuf(T.StatusIcon, Pixbuf);
  g_object_unref(Pixbuf);
}

gboolean OnSizeChanged(GtkStatusIcon*, gint Size, gpointer Data) {
  ShowImage(*static_cast<TrayIcon*>(Data), Size);
  return TRUE;
}

void Post(const TrayIcon& T, UINT MouseMessage) {
  if (T.CallbackMessage != 0) PostMessageA(T.Wnd, T.CallbackMessage, T.Id, static_cast<LPARAM>(MouseMessage));
}

// Offsets of the three buttons' messages from WM_LBUTTONDOWN: down, up,
// double click follow each other.
UINT ButtonBase(guint Button) {
  switch (Button) {
    case 1: return WM_LBUTTONDOWN;
    case 2: return WM_MBUTTONDOWN;
    case 3: return WM_RBUTTONDOWN;
    default: return 0;
  }
}

// The last click on a tray icon: the trigger of the menu it may open.
GdkEvent*& LastClick() {
  static GdkEvent* E = nullptr;
  return E;
}
void KeepClick(GdkEventButton* Event) {
  if (LastClick()) gdk_event_free(LastClick());
  LastClick() = gdk_event_copy(reinterpret_cast<GdkEvent*>(Event));
}

gboolean OnButtonPress(GtkStatusIcon*, GdkEventButton* Event, gpointer Data) {
  auto& T = *static_cast<TrayIcon*>(Data);
  KeepClick(Event);
  UINT Base = ButtonBase(Event->button);
  // GTK's own double-click events are ignored: the rule below decides.
  if (Base == 0 || Event->type != GDK_BUTTON_PRESS) return TRUE;
  gint Time = 400, Distance = 5;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &Time, "gtk-double-click-distance", &Distance,
               nullptr);
  bool Double = T.DownButton == Event->button && Event->time - T.DownTime <= guint32(Time) &&
                std::abs(Event->x_root - T.DownX) <= Distance && std::abs(Event->y_root - T.DownY) <= Distance;
  if (Double) {
    // A third press starts afresh, as on Windows.
    T.DownButton = 0;
    Post(T, Base + 2);
  } else {
    T.DownButton = Event->button;
    T.DownTime = Event->time;
    T.DownX = Event->x_root;
    T.DownY = Event->y_root;
    Post(T, Base);
  }
  return TRUE;
}

gboolean OnButtonRelease(GtkStatusIcon*, GdkEventButton* Event, gpointer Data) {
  auto& T = *static_cast<TrayIcon*>(Data);
  KeepClick(Event);
  UINT Base = ButtonBase(Event->button);
  if (Base != 0) Post(T, Base + 1);
  return TRUE;
}

void Apply(TrayIcon& T, const NOTIFYICONDATAA& Data) {
  if (Data.uFlags & NIF_MESSAGE) T.CallbackMessage = Data.uCallbackMessage;
  if (Data.uFlags & NIF_ICON) {
    T.Icon = Data.hIcon;
    ShowImage(T, gtk_status_icon_get_size(T.StatusIcon));
  }
  if (Data.uFlags & NIF_TIP) {
    std::string Tip = TipText(Data);
    gtk_status_icon_set_tooltip_text(T.StatusIcon, Tip.empty() ? nullptr : Tip.c_str());
    // The tip also names the icon's window, for screen readers and tools.
    gtk_status_icon_set_title(T.StatusIcon, Tip.c_str());
  }
}

BOOL NotifyOnGuiThread(DWORD Message, const NOTIFYICONDATAA& Data) {
  auto& All = Icons();
  IconKey Key{Data.hWnd, Data.uID};
  auto It = All.find(Key);
  switch (Message) {
    case NIM_ADD: {
      if (It != All.end()) return FALSE;
      auto T = std::make_unique<TrayIcon>();
      T->Wnd = Data.hWnd;
      T->Id = Data.uID;
      T->StatusIcon = gtk_status_icon_new();
      gtk_status_icon_set_name(T->StatusIcon, "quorvane");
      g_signal_connect(T->StatusIcon, "size-changed", G_CALLBACK(OnSizeChanged), T.get());
      g_signal_connect(T->StatusIcon, "button-press-event", G_CALLBACK(OnButtonPress), T.get());
      g_signal_connect(T->StatusIcon, "button-release-event", G_CALLBACK(OnButtonRelease), T.get());
      if (!(Data.uFlags & NIF_ICON)) ShowImage(*T, 16);
      Apply(*T, Data);
      // GTK embeds the icon by itself as soon as a tray appears.
      if (!TrayManagerRunning())
        std::fprintf(stderr, "quorvane: no system tray is running; the icon will appear when one starts\n");
      All.emplace(Key, std::move(T));
      return TRUE;
    }
    case NIM_MODIFY:
      if (It == All.end()) return FALSE;
      Apply(*It->second, Data);
      return TRUE;
    case NIM_DELETE:
      if (It == All.end()) return FALSE;
      g_signal_handlers_disconnect_by_data(It->second->StatusIcon, It->second.get());
      g_object_unref(It->second->StatusIcon);
      All.erase(It);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

GdkEvent* DesktopLastTrayClick() { return LastClick(); }

void DesktopForgetTrayClicks() {
  for (auto& [Key, T] : Icons()) T->DownButton = 0;
}

BOOL BackendShellNotifyIcon(DWORD Message, const NOTIFYICONDATAA& Data) {
  // The first GUI call of the program makes its thread the GUI thread.
  if (!DesktopGuiStart()) return FALSE;
  BOOL Result = FALSE;
  if (!DesktopRunOnGuiThread([&] { Result = NotifyOnGuiThread(Message, Data); })) return FALSE;
  return Result;
}

POINT BackendCursorPos() {
  POINT P{0, 0};
  DesktopRunOnGuiThread([&] {
    GdkSeat* Seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* Pointer = Seat ? gdk_seat_get_pointer(Seat) : nullptr;
    gint X = 0, Y = 0;
    // A seat may have no pointer (a compositor without a mouse); on Wayland
    // the position is the pointer's within our own surface, if over one.
    if (Pointer) gdk_device_get_position(Pointer, nullptr, &X, &Y);
    P = {X, Y};
  });
  return P;
}

// The program never captures the mouse: menus and dialogs are GTK's.
HWND BackendGetCapture() { return 0; }

// The tray's windows are hidden; there is nothing to bring forward, and a
// menu takes the input focus by itself.
BOOL BackendSetForegroundWindow(HWND Window) { return Window != 0 && IsWindow(Window); }

HWND BackendGetActiveWindow() {
  HWND Active = 0;
  DesktopRunOnGuiThread([&] { Active = DesktopActiveForm(); });
  return Active;
}
