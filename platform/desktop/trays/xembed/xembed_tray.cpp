// The XEmbed tray: one GtkStatusIcon per icon, which trays such as trayer
// and the panels of most X11 desktops show. GTK embeds it by itself as soon
// as a tray appears.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/desktop/gui/desktop_gtk_widgets.h"
#include "platform/desktop/trays/desktop_trays.h"
#include "platform/runtime/runtime.h"

#include "platform/desktop/gui/desktop_gtk.h"
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

// GtkStatusIcon is deprecated in favour of desktop-specific services that
// need a session bus; it is still what XEmbed trays show.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

bool TrayManagerRunning() {
  GdkScreen* Screen = gdk_screen_get_default();
  Display* Dpy = GDK_DISPLAY_XDISPLAY(gdk_screen_get_display(Screen));
  std::string Name = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(Screen));
  return XGetSelectionOwner(Dpy, XInternAtom(Dpy, Name.c_str(), False)) != None;
}

GdkPixbuf* Pixbuf(HICON Icon, int Size) {
  if (Size <= 0) Size = 16;
  return DesktopArgbPixbuf(DesktopIconPixels(Icon, Size).data(), Size, Size);
}

struct StatusIcon {
  DesktopTrayIcon Icon;
  GtkStatusIcon* Widget = nullptr;
};

void ShowImage(StatusIcon& S, int Size) {
  GdkPixbuf* P = Pixbuf(S.Icon.Icon, Size);
  gtk_status_icon_set_from_pixbuf(S.Widget, P);
  g_object_unref(P);
}

gboolean OnSizeChanged(GtkStatusIcon*, gint Size, gpointer Data) {
  ShowImage(*static_cast<StatusIcon*>(Data), Size);
  return TRUE;
}

gboolean OnButton(GtkStatusIcon*, GdkEventButton* Event, gpointer Data) {
  // GTK's own double-click events are ignored: the shared rule decides.
  if (Event->type != GDK_BUTTON_PRESS && Event->type != GDK_BUTTON_RELEASE) return TRUE;
  auto Action = Event->type == GDK_BUTTON_PRESS ? DesktopMouseAction::Press : DesktopMouseAction::Release;
  DesktopTrayButton(static_cast<StatusIcon*>(Data)->Icon, Action, int(Event->button), Event->time, int(Event->x_root),
                    int(Event->y_root));
  return TRUE;
}

class XEmbedTray : public DesktopTray {
 public:
  const char* Name() const override { return "XEmbed"; }

  bool Add(const DesktopTrayIcon& Icon) override {
    auto S = std::make_unique<StatusIcon>();
    S->Icon = Icon;
    S->Widget = gtk_status_icon_new();
    // No name: see the program class in desktop_gtk_main.cpp.
    g_signal_connect(S->Widget, "size-changed", G_CALLBACK(OnSizeChanged), S.get());
    g_signal_connect(S->Widget, "button-press-event", G_CALLBACK(OnButton), S.get());
    g_signal_connect(S->Widget, "button-release-event", G_CALLBACK(OnButton), S.get());
    ShowImage(*S, gtk_status_icon_get_size(S->Widget));
    ShowTip(*S);
    if (!TrayManagerRunning())
      PlatformNotice("no system tray is running; the icon will appear when one starts");
    Icons[{Icon.Wnd, Icon.Id}] = std::move(S);
    return true;
  }

  void Modify(const DesktopTrayIcon& Icon, UINT Changed) override {
    auto It = Icons.find({Icon.Wnd, Icon.Id});
    if (It == Icons.end()) return;
    StatusIcon& S = *It->second;
    S.Icon = Icon;
    if (Changed & NIF_ICON) ShowImage(S, gtk_status_icon_get_size(S.Widget));
    if (Changed & NIF_TIP) ShowTip(S);
  }

  void Delete(const DesktopTrayIcon& Icon) override {
    auto It = Icons.find({Icon.Wnd, Icon.Id});
    if (It == Icons.end()) return;
    g_signal_handlers_disconnect_by_data(It->second->Widget, It->second.get());
    g_object_unref(It->second->Widget);
    Icons.erase(It);
  }

 private:
  static void ShowTip(StatusIcon& S) {
    const std::string& Tip = S.Icon.Tip;
    gtk_status_icon_set_tooltip_text(S.Widget, Tip.empty() ? nullptr : Tip.c_str());
    // The tip also names the icon's window, for screen readers and tools.
    gtk_status_icon_set_title(S.Widget, Tip.c_str());
  }

  std::map<std::pair<HWND, UINT>, std::unique_ptr<StatusIcon>> Icons;
};

}  // namespace

std::unique_ptr<DesktopTray> MakeXEmbedTray() {
  // XEmbed trays exist on X displays only; on Wayland the toolkit's status
  // icon shows nowhere and only complains.
  if (DesktopOnWayland()) return nullptr;
  return std::make_unique<XEmbedTray>();
}
