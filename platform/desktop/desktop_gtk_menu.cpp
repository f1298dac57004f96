// Popup menus as GtkMenu at a screen point, run in a loop of their own
// until they close.

#include <memory>
#include <string>

#include "platform/classes/menu_backend.h"
#include "platform/desktop/desktop_gtk_main.h"
#include "platform/desktop/desktop_gtk_shell.h"
#include "platform/desktop/desktop_menus.h"
#include "platform/desktop/desktop_gtk_text.h"

// GLib defines TRUE and FALSE as macros: its headers come after ours.
#include <gtk/gtk.h>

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

gboolean MarkClosed(gpointer Data) {
  static_cast<MenuRun*>(Data)->Closed = true;
  return G_SOURCE_REMOVE;
}

// GTK deactivates the menu before it activates the chosen item, so the
// menu counts as closed only once the current event has been handled.
void OnDeactivate(GtkMenuShell*, gpointer Data) { g_idle_add(MarkClosed, Data); }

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

UINT PopupOnGuiThread(const std::vector<BackendMenuItem>& Items, int X, int Y) {
  DesktopForgetTrayClicks();
  MenuRun Run;
  GtkWidget* Menu = BuildMenu(Items, Run);
  g_object_ref_sink(Menu);
  g_signal_connect(Menu, "deactivate", G_CALLBACK(OnDeactivate), &Run);
  gtk_widget_show_all(Menu);
  GdkRectangle At{X, Y, 1, 1};
  // The menu opens from a posted message, after GTK has handled the click
  // on the tray icon; that click is what GTK needs to take the pointer.
  gtk_menu_popup_at_rect(GTK_MENU(Menu), gdk_get_default_root_window(), &At, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, DesktopLastTrayClick());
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
  // A MarkClosed still pending would outlive Run.
  while (g_idle_remove_by_data(&Run)) {
  }
  return Run.Chosen;
}

class GtkMenus : public DesktopMenus {
 public:
  UINT Popup(HWND, const std::vector<BackendMenuItem>& Items, int X, int Y) override {
    return PopupOnGuiThread(Items, X, Y);
  }
};

std::unique_ptr<DesktopMenus>& Menus() {
  static auto* M = new std::unique_ptr<DesktopMenus>;  // GUI thread only
  return *M;
}

}  // namespace

std::unique_ptr<DesktopMenus> MakeGtkMenus() { return std::make_unique<GtkMenus>(); }

void DesktopUseMenus(std::unique_ptr<DesktopMenus> M) { Menus() = std::move(M); }

UINT BackendPopupMenu(HWND Owner, const std::vector<BackendMenuItem>& Items, int X, int Y) {
  if (!DesktopGuiStart()) return 0;
  UINT Chosen = 0;
  DesktopRunOnGuiThread([&] {
    if (!Menus()) Menus() = MakeGtkMenus();
    Chosen = Menus()->Popup(Owner, Items, X, Y);
  });
  return Chosen;
}
