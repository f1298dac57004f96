// The shell calls on the desktop: the program's icons, kept here per (window,
// id) with the checks the shell makes, shown by whichever tray piece this
// session uses; the mouse rule every tray shares; and the pointer, capture
// and foreground calls.
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/desktop/gui/desktop_gui_state.h"
#include "platform/desktop/desktop_pieces.h"
#include "platform/desktop/trays/sni/sni_tray.h"
#include "platform/messages/messages.h"
#include "platform/resources/resources.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/shell_backend.h"

// GLib defines TRUE and FALSE as macros: its headers come after ours.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

namespace {

struct Clicks {
  // The last press that may begin a double click, and the turn-away count
  // when it came.
  int Button = 0;
  std::uint32_t Time = 0;
  int X = 0, Y = 0;
  std::uint64_t TurnAways = 0;
};

struct Icon {
  DesktopTrayIcon Shown;
  Clicks Last;
};

using IconKey = std::pair<HWND, UINT>;
std::map<IconKey, Icon>& Icons() {
  static auto* I = new std::map<IconKey, Icon>;  // GUI thread only
  return *I;
}

std::string TipText(const NOTIFYICONDATAA& Data) {
  return Cp1252ToUtf8(std::string(Data.szTip, strnlen(Data.szTip, sizeof Data.szTip)));
}

void Take(DesktopTrayIcon& Icon, const NOTIFYICONDATAA& Data) {
  if (Data.uFlags & NIF_MESSAGE) Icon.CallbackMessage = Data.uCallbackMessage;
  if (Data.uFlags & NIF_ICON) Icon.Icon = Data.hIcon;
  if (Data.uFlags & NIF_TIP) Icon.Tip = TipText(Data);
}

BOOL NotifyOnGuiThread(DWORD Message, const NOTIFYICONDATAA& Data) {
  auto& All = Icons();
  IconKey Key{Data.hWnd, Data.uID};
  auto It = All.find(Key);
  switch (Message) {
    case NIM_ADD: {
      if (It != All.end()) return FALSE;
      Icon New;
      New.Shown.Wnd = Data.hWnd;
      New.Shown.Id = Data.uID;
      Take(New.Shown, Data);
      if (!DesktopTrayPiece().Add(New.Shown)) return FALSE;
      All.emplace(Key, std::move(New));
      return TRUE;
    }
    case NIM_MODIFY:
      if (It == All.end()) return FALSE;
      Take(It->second.Shown, Data);
      DesktopTrayPiece().Modify(It->second.Shown, Data.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP));
      return TRUE;
    case NIM_DELETE:
      if (It == All.end()) return FALSE;
      DesktopTrayPiece().Delete(It->second.Shown);
      All.erase(It);
      return TRUE;
    default:
      return FALSE;
  }
}

// The down, up and double-click messages of a button follow each other.
UINT ButtonBase(int Button) {
  switch (Button) {
    case 1: return WM_LBUTTONDOWN;
    case 2: return WM_MBUTTONDOWN;
    case 3: return WM_RBUTTONDOWN;
    default: return 0;
  }
}

}  // namespace

std::vector<std::uint32_t> DesktopIconPixels(HICON Handle, int Size) {
  if (Size <= 0) Size = 16;
  auto Images = IconImages(Handle);
  const IconImage* Best = nullptr;
  auto Better = [&](const IconImage& A, const IconImage& B) {
    bool AFits = A.Width >= Size, BFits = B.Width >= Size;
    if (AFits != BFits) return AFits;
    return AFits ? A.Width < B.Width : A.Width > B.Width;
  };
  for (const auto& Image : Images) {
    if (Image.Width <= 0 || Image.Height <= 0 || Image.Argb.size() < size_t(Image.Width) * Image.Height) continue;
    if (!Best || Better(Image, *Best)) Best = &Image;
  }
  // An icon with no image still takes its place in the tray, blank.
  std::vector<std::uint32_t> Out(size_t(Size) * Size, 0);
  if (!Best) return Out;
  const int W = Best->Width, H = Best->Height;
  GdkPixbuf* Source = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, W, H);
  guchar* Pixels = gdk_pixbuf_get_pixels(Source);
  int Stride = gdk_pixbuf_get_rowstride(Source);
  for (int Y = 0; Y < H; ++Y) {
    for (int X = 0; X < W; ++X) {
      std::uint32_t P = Best->Argb[size_t(Y) * W + X];
      guchar* Out = Pixels + Y * Stride + X * 4;
      Out[0] = (P >> 16) & 0xFF;
      Out[1] = (P >> 8) & 0xFF;
      Out[2] = P & 0xFF;
      Out[3] = (P >> 24) & 0xFF;
    }
  }
  // Whole multiples keep the pixel art sharp; other sizes are smoothed.
  bool Whole = Size % W == 0 && Size % H == 0;
  GdkPixbuf* Scaled = gdk_pixbuf_scale_simple(Source, Size, Size, Whole ? GDK_INTERP_NEAREST : GDK_INTERP_HYPER);
  g_object_unref(Source);
  Pixels = gdk_pixbuf_get_pixels(Scaled);
  Stride = gdk_pixbuf_get_rowstride(Scaled);
  for (int Y = 0; Y < Size; ++Y) {
    for (int X = 0; X < Size; ++X) {
      const guchar* In = Pixels + Y * Stride + X * 4;
      Out[size_t(Y) * Size + X] = std::uint32_t(In[3]) << 24 | std::uint32_t(In[0]) << 16 | std::uint32_t(In[1]) << 8 | In[2];
    }
  }
  g_object_unref(Scaled);
  return Out;
}

void DesktopTrayPost(const DesktopTrayIcon& Icon, UINT MouseMessage) {
  if (Icon.CallbackMessage != 0)
    PostMessageA(Icon.Wnd, Icon.CallbackMessage, Icon.Id, static_cast<LPARAM>(MouseMessage));
}

void DesktopTrayButton(const DesktopTrayIcon& Shown, DesktopMouseAction Action, int Button, std::uint32_t Time, int X,
                       int Y) {
  bool Press = Action == DesktopMouseAction::Press;
  DesktopNoteTrayClick({Shown.Wnd, Shown.Id, Button, Press, Time, X, Y});
  UINT Base = ButtonBase(Button);
  auto It = Icons().find({Shown.Wnd, Shown.Id});
  if (Base == 0 || It == Icons().end()) return;
  const DesktopTrayIcon& Icon = It->second.Shown;
  if (!Press) {
    DesktopTrayPost(Icon, Base + 1);
    return;
  }
  Clicks& Last = It->second.Last;
  gint Limit = 400, Distance = 5;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &Limit, "gtk-double-click-distance", &Distance,
               nullptr);
  bool Double = Last.Button == Button && Last.TurnAways == DesktopTurnAwayCount() &&
                Time - Last.Time <= std::uint32_t(Limit) && std::abs(X - Last.X) <= Distance &&
                std::abs(Y - Last.Y) <= Distance;
  if (Double) {
    // A third press starts afresh, as on Windows.
    Last.Button = 0;
    DesktopTrayPost(Icon, Base + 2);
  } else {
    Last = {Button, Time, X, Y, DesktopTurnAwayCount()};
    DesktopTrayPost(Icon, Base);
  }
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
    auto Host = SniTrayClickPosition();
    P = Host ? *Host : DesktopPointerPosition();
  });
  return P;
}

// The program never captures the mouse: menus and dialogs are the toolkit's.
HWND BackendGetCapture() { return 0; }

// The tray's windows are hidden; there is nothing to bring forward, and a
// menu takes the input focus by itself.
BOOL BackendSetForegroundWindow(HWND Window) { return Window != 0 && IsWindow(Window); }

HWND BackendGetActiveWindow() {
  HWND Active = 0;
  DesktopRunOnGuiThread([&] { Active = DesktopActiveForm(); });
  return Active;
}
