/*
 * Helpers that turn captions, pixels and form handles into what GTK widgets take. The
 * form-to-window map and the window group are created on first use and never freed, so they stay
 * valid until the process ends.
 */
#include "platform/desktop/gui/desktop_gtk_widgets.h"

#include <map>

#include "platform/runtime/runtime.h"

#include "platform/desktop/gui/desktop_gtk.h"

std::string MnemonicLabel(const std::string& Caption) {
  std::string Out;
  for (size_t I = 0; I < Caption.size(); ++I) {
    char C = Caption[I];
    if (C == '&') {
      // "A&&B_C&" gives "A&B__C": the pair becomes one "&", the underscore is doubled so GTK
      // doesn't read it as a mnemonic, and a trailing "&" with nothing to mark is dropped.
      if (I + 1 < Caption.size() && Caption[I + 1] == '&') {
        Out += '&';
        ++I;
      } else if (I + 1 < Caption.size()) {
        Out += '_';
      }
    } else if (C == '_') {
      Out += "__";
    } else {
      Out += C;
    }
  }
  return Cp1252ToUtf8(Out);
}

GtkWindowGroup* DesktopWindowGroup() {
  static GtkWindowGroup* Group = gtk_window_group_new();  // lives as long as the program
  return Group;
}

namespace {

gboolean FocusOnMap(GtkWidget* Window, GdkEvent*, gpointer) {
  // Done on map-event because X refuses focus to a window that isn't viewable yet.
  gdk_window_focus(gtk_widget_get_window(Window), gtk_get_current_event_time());
  return FALSE;
}

std::map<HWND, GtkWindow*>& FormWindows() {
  static auto* M = new std::map<HWND, GtkWindow*>;
  return *M;
}

}  // namespace

void DesktopFocusWhenMapped(GtkWidget* Window) { g_signal_connect(Window, "map-event", G_CALLBACK(FocusOnMap), nullptr); }

void DesktopNoteFormWindow(HWND Form, GtkWindow* Window) {
  // The map holds no reference, so the entry must be cleared with null before the window is
  // destroyed.
  if (Window)
    FormWindows()[Form] = Window;
  else
    FormWindows().erase(Form);
}

GtkWindow* DesktopFormWindow(HWND Form) {
  auto It = FormWindows().find(Form);
  return It == FormWindows().end() ? nullptr : It->second;
}

GdkPixbuf* DesktopArgbPixbuf(const std::uint32_t* Argb, int Width, int Height) {
  GdkPixbuf* P = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, Width, Height);
  guchar* Pixels = gdk_pixbuf_get_pixels(P);
  int Stride = gdk_pixbuf_get_rowstride(P);
  for (int Y = 0; Y < Height; ++Y) {
    for (int X = 0; X < Width; ++X) {
      std::uint32_t V = Argb[size_t(Y) * Width + X];
      // Rows may be padded, hence Stride rather than Width * 4. 0x80FF0000 is stored as bytes FF
      // 00 00 80.
      guchar* Out = Pixels + Y * Stride + X * 4;
      Out[0] = (V >> 16) & 0xFF;
      Out[1] = (V >> 8) & 0xFF;
      Out[2] = V & 0xFF;
      Out[3] = (V >> 24) & 0xFF;
    }
  }
  return P;
}
