// The toolkit's menu piece: popup menus as GtkMenu at a screen point, run in
// a loop of their own until they close.

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/desktop/gui/desktop_gtk_widgets.h"
#include "platform/desktop/gui/desktop_gui_state.h"
#include "platform/desktop/gui/desktop_menus.h"

#include "platform/desktop/gui/desktop_gtk.h"

namespace {

struct MenuRun {
  UINT Chosen = 0;
  bool Closed = false;
};

struct ItemData {
  MenuRun* Run;
  UINT Command;
};

void OnActivate(GtkMenuItem*, gpointer Data) {
  auto* D = static_cast<ItemData*>(Data);
  D->Run->Chosen = D->Command;
}

// GTK deactivates the menu and then activates the chosen item within the
// handling of one event, and the menu's loop looks at Closed only between
// events, so the choice is in by then.
void OnDeactivate(GtkMenuShell*, gpointer Data) { static_cast<MenuRun*>(Data)->Closed = true; }

GtkWidget* BuildMenu(const std::vector<BackendMenuItem>& Items, MenuRun& Run) {
  GtkWidget* Menu = gtk_menu_new();
  for (const auto& Item : Items) {
    GtkWidget* Widget;
    if (Item.Separator || Item.Caption == "-") {
      Widget = gtk_separator_menu_item_new();
    } else {
      std::string Label = MnemonicLabel(Item.Caption);
      if (Item.Checked) {
        Widget = gtk_check_menu_item_new_with_mnemonic(Label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(Widget), TRUE);
      } else {
        Widget = gtk_menu_item_new_with_mnemonic(Label.c_str());
      }
      if (Item.Default) {
        GtkWidget* Child = gtk_bin_get_child(GTK_BIN(Widget));
        if (GTK_IS_LABEL(Child)) {
          gchar* Escaped = g_markup_escape_text(Label.c_str(), -1);
          std::string Markup = std::string("<b>") + Escaped + "</b>";
          g_free(Escaped);
          gtk_label_set_markup_with_mnemonic(GTK_LABEL(Child), Markup.c_str());
        }
      }
      gtk_widget_set_sensitive(Widget, Item.Enabled);
      if (!Item.Items.empty()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(Widget), BuildMenu(Item.Items, Run));
      } else {
        auto* Data = new ItemData{&Run, Item.Command};
        g_signal_connect_data(Widget, "activate", G_CALLBACK(OnActivate), Data,
                              [](gpointer D, GClosure*) { delete static_cast<ItemData*>(D); }, GConnectFlags(0));
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(Menu), Widget);
  }
  return Menu;
}

// GTK takes the pointer and keyboard for a menu on behalf of the event that
// opened it. That is the last click on a tray icon, known here only as the
// shared state tells it; a menu opened some other way gets a press of no
// button now.
GdkEvent* TriggerEvent() {
  std::optional<DesktopTrayClick> Click = DesktopLastTrayClick();
  GdkEvent* Event = gdk_event_new(Click && !Click->Press ? GDK_BUTTON_RELEASE : GDK_BUTTON_PRESS);
  GdkEventButton& B = Event->button;
  B.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
  B.time = Click ? Click->Time : GDK_CURRENT_TIME;
  B.button = Click ? guint(Click->Button) : 0;
  B.x = B.x_root = Click ? Click->X : 0;
  B.y = B.y_root = Click ? Click->Y : 0;
  gdk_event_set_device(Event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  return Event;
}

UINT PopupOnGuiThread(const std::vector<BackendMenuItem>& Items, int X, int Y) {
  DesktopUserTurnedAway();
  MenuRun Run;
  GtkWidget* Menu = BuildMenu(Items, Run);
  g_object_ref_sink(Menu);
  g_signal_connect(Menu, "deactivate", G_CALLBACK(OnDeactivate), &Run);
  gtk_widget_show_all(Menu);
  GdkRectangle At{X, Y, 1, 1};
  GdkEvent* Trigger = TriggerEvent();
  gtk_menu_popup_at_rect(GTK_MENU(Menu), gdk_get_default_root_window(), &At, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, Trigger);
  gdk_event_free(Trigger);
  if (!gtk_widget_get_visible(Menu)) Run.Closed = true;  // no grab could be had
  DesktopModalLoop([&] { return Run.Closed; });
  if (!Run.Closed) {
    // A quit ended the loop: the menu goes, choosing nothing.
    Run.Chosen = 0;
    gtk_menu_popdown(GTK_MENU(Menu));
  }
  g_signal_handlers_disconnect_by_data(Menu, &Run);
  gtk_widget_destroy(Menu);
  g_object_unref(Menu);
  return Run.Chosen;
}

class GtkMenus : public DesktopMenus {
 public:
  UINT Popup(HWND, const std::vector<BackendMenuItem>& Items, int X, int Y) override {
    return PopupOnGuiThread(Items, X, Y);
  }
};

}  // namespace

std::unique_ptr<DesktopMenus> MakeGtkMenus() { return std::make_unique<GtkMenus>(); }
