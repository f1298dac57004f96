// What every tray shares: the icon's pixels at any size, and the one mouse
// rule (double clicks decided here, the same way for every kind of tray).
#include "platform/desktop/trays/desktop_tray.h"

#include <cstdlib>
#include <map>
#include <utility>

#include "platform/desktop/gui/desktop_gtk_widgets.h"
#include "platform/desktop/gui/desktop_gui_state.h"
#include "platform/messages/messages.h"
#include "platform/resources/resources.h"

#include "platform/desktop/gui/desktop_gtk.h"

namespace {

struct Clicks {
  // The last press that may begin a double click, and the turn-away count
  // when it came.
  int Button = 0;
  std::uint32_t Time = 0;
  int X = 0, Y = 0;
  std::uint64_t TurnAways = 0;
};

std::map<std::pair<HWND, UINT>, Clicks>& History() {
  static auto* H = new std::map<std::pair<HWND, UINT>, Clicks>;  // GUI thread only
  return *H;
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
  GdkPixbuf* Source = DesktopArgbPixbuf(Best->Argb.data(), W, H);
  // Whole multiples keep the pixel art sharp; other sizes are smoothed.
  bool Whole = Size % W == 0 && Size % H == 0;
  GdkPixbuf* Scaled = gdk_pixbuf_scale_simple(Source, Size, Size, Whole ? GDK_INTERP_NEAREST : GDK_INTERP_HYPER);
  g_object_unref(Source);
  const guchar* Pixels = gdk_pixbuf_get_pixels(Scaled);
  int Stride = gdk_pixbuf_get_rowstride(Scaled);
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

void DesktopTrayButton(const DesktopTrayIcon& Icon, DesktopMouseAction Action, int Button, std::uint32_t Time, int X,
                       int Y) {
  bool Press = Action == DesktopMouseAction::Press;
  DesktopNoteTrayClick({Icon.Wnd, Icon.Id, Button, Press, Time, X, Y});
  UINT Base = ButtonBase(Button);
  if (Base == 0) return;
  if (!Press) {
    DesktopTrayPost(Icon, Base + 1);
    return;
  }
  Clicks& Last = History()[{Icon.Wnd, Icon.Id}];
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

void DesktopTrayHostClick(int X, int Y) { DesktopNoteHostClickPosition(POINT{X, Y}); }

void DesktopTrayForgetClicks(HWND Wnd, UINT Id) { History().erase({Wnd, Id}); }
