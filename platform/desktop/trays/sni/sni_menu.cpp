// A menu on the session bus through libdbusmenu-glib: one DbusmenuMenuitem
// per entry under a root the server exports, rebuilt whenever the entries
// change.
#include "platform/desktop/trays/sni/sni_menu.h"

#include <utility>

#include "platform/desktop/gui/desktop_gtk_widgets.h"

#include "platform/desktop/glib/desktop_gio.h"  // before libdbusmenu, which brings GLib
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace {

constexpr char CommandKey[] = "quorvane-command";

bool SameItems(const std::vector<BackendMenuItem>& A, const std::vector<BackendMenuItem>& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    const auto &X = A[I], &Y = B[I];
    if (X.Caption != Y.Caption || X.Command != Y.Command || X.Separator != Y.Separator || X.Enabled != Y.Enabled ||
        X.Checked != Y.Checked || X.Default != Y.Default || !SameItems(X.Items, Y.Items))
      return false;
  }
  return true;
}

}  // namespace

struct SniMenu::State {
  DbusmenuServer* Server = nullptr;
  DbusmenuMenuitem* Root = nullptr;
  std::function<void()> AboutToShow;
  std::function<void(UINT)> Clicked;
  std::vector<BackendMenuItem> Items;
  bool Published = false;

  static gboolean OnAboutToShow(DbusmenuMenuitem*, gpointer Data) {
    static_cast<State*>(Data)->AboutToShow();
    return FALSE;
  }

  static void OnActivated(DbusmenuMenuitem* Item, guint, gpointer Data) {
    auto Command = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(Item), CommandKey));
    if (Command != 0) static_cast<State*>(Data)->Clicked(Command);
  }

  DbusmenuMenuitem* Make(const BackendMenuItem& Entry) {
    DbusmenuMenuitem* Item = dbusmenu_menuitem_new();
    if (Entry.Separator || Entry.Caption == "-") {
      dbusmenu_menuitem_property_set(Item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      return Item;
    }
    // The same mnemonic marker as GTK's: "_".
    dbusmenu_menuitem_property_set(Item, DBUSMENU_MENUITEM_PROP_LABEL, MnemonicLabel(Entry.Caption).c_str());
    if (!Entry.Enabled) dbusmenu_menuitem_property_set_bool(Item, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
    if (Entry.Checked) {
      dbusmenu_menuitem_property_set(Item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
      dbusmenu_menuitem_property_set_int(Item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED);
    }
    if (!Entry.Items.empty()) {
      dbusmenu_menuitem_property_set(Item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      g_signal_connect(Item, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(OnAboutToShow), this);
      Append(Item, Entry.Items);
    } else {
      g_object_set_data(G_OBJECT(Item), CommandKey, GUINT_TO_POINTER(Entry.Command));
      g_signal_connect(Item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(OnActivated), this);
    }
    return Item;
  }

  void Append(DbusmenuMenuitem* Parent, const std::vector<BackendMenuItem>& Entries) {
    for (const auto& Entry : Entries) {
      DbusmenuMenuitem* Child = Make(Entry);
      dbusmenu_menuitem_child_append(Parent, Child);  // the parent takes its own reference
      g_object_unref(Child);
    }
  }

  // The server passes AboutToShow on only for an item with children, so an
  // empty menu (and the menu before its first entries) holds one hidden
  // entry, to be asked again next time.
  void Placeholder() {
    DbusmenuMenuitem* Hidden = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set_bool(Hidden, DBUSMENU_MENUITEM_PROP_VISIBLE, FALSE);
    dbusmenu_menuitem_child_append(Root, Hidden);
    g_object_unref(Hidden);
  }

  // Our handlers leave the items before they go, since the server or a
  // signal still being emitted may keep an item alive a little longer.
  void Drop(DbusmenuMenuitem* Parent) {
    GList* Children = dbusmenu_menuitem_take_children(Parent);
    for (GList* L = Children; L; L = L->next) {
      auto* Child = static_cast<DbusmenuMenuitem*>(L->data);
      Drop(Child);
      g_signal_handlers_disconnect_by_data(Child, this);
      g_object_unref(Child);
    }
    g_list_free(Children);
  }
};

SniMenu::SniMenu(const std::string& Path, std::function<void()> AboutToShow, std::function<void(UINT)> Clicked)
    : S(std::make_unique<State>()) {
  S->AboutToShow = std::move(AboutToShow);
  S->Clicked = std::move(Clicked);
  S->Server = dbusmenu_server_new(Path.c_str());
  S->Root = dbusmenu_menuitem_new();
  g_signal_connect(S->Root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(State::OnAboutToShow), S.get());
  S->Placeholder();
  dbusmenu_server_set_root(S->Server, S->Root);
}

SniMenu::~SniMenu() {
  S->Drop(S->Root);
  g_signal_handlers_disconnect_by_data(S->Root, S.get());
  g_object_unref(S->Server);  // unexports the menu
  g_object_unref(S->Root);
}

void SniMenu::Publish(const std::vector<BackendMenuItem>& Items) {
  if (S->Published && SameItems(Items, S->Items)) return;
  S->Drop(S->Root);
  S->Append(S->Root, Items);
  if (Items.empty()) S->Placeholder();
  S->Items = Items;
  S->Published = true;
}

const std::vector<BackendMenuItem>& SniMenu::Published() const { return S->Items; }
