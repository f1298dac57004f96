// The StatusNotifierItem tray, on GDBus: each icon is an
// org.kde.StatusNotifierItem object on the session bus, registered with the
// panel's org.kde.StatusNotifierWatcher, with its menu exported through
// sni_menu.h.
// KDE Plasma, the GNOME AppIndicator extension, waybar and the XFCE plugin
// show such icons.
//
// Start-up choice: with no session bus, MakeSniTray returns null (the next
// kind of tray serves). With a bus but no watcher yet, the tray does not
// serve (Serving) until a watcher appears, then serves for good: a watcher
// that is replaced (a panel restart) gets every icon registered again. The
// choice is told as a notice (PlatformNotice), and so is a later start of
// serving where another kind of tray could hold the icons meanwhile.
//
// What a host asks reaches the tray component as it would on Windows:
// Activate as the message sequence of a left double click, ContextMenu as a
// right click (hosts that do not read the exported menu), and
// SecondaryActivate and Scroll do nothing. The exported menu is the one the
// tray component pops up:
//
// The menu a host shows is taken from the tray component itself: when the
// host is about to show it (and once after each icon is added, for hosts
// that read it without asking), the right-button messages are sent to the
// icon's window synchronously, and the menu piece of this tray, instead of
// opening a menu, takes the entries the component's Popup call names and
// returns at once with no choice. A host's click on an entry is answered the
// same way, except that the Popup call returns that entry's command, so the
// tray component's own menu machinery runs the item's click (posted, then
// dispatched by the message loop) exactly as after a choice in a menu it
// opened itself. So what the host shows is what the component would pop up
// at that moment, and nothing but the component decides what a click does.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/desktop/gui/desktop_menus.h"
#include "platform/desktop/trays/desktop_trays.h"
#include "platform/desktop/trays/sni/sni_menu.h"
#include "platform/messages/messages.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/shell.h"

#include "platform/desktop/glib/desktop_gio.h"


namespace {

constexpr char WatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char WatcherPath[] = "/StatusNotifierWatcher";
constexpr char ItemInterface[] = "org.kde.StatusNotifierItem";
constexpr int PixmapSizes[] = {16, 22, 24, 32, 48};

constexpr char ItemXml[] = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

GDBusInterfaceInfo* ItemInfo() {
  static GDBusNodeInfo* Node = g_dbus_node_info_new_for_xml(ItemXml, nullptr);  // lives as long as the program
  return Node->interfaces[0];
}

// The session bus, when the session has one. GLib would otherwise start a
// bus of its own through X11 autolaunch, which no panel listens on.
GDBusConnection* SessionBus(std::string& Why) {
  const char* Address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat St {};
  bool UserBus = Runtime && *Runtime && stat((std::string(Runtime) + "/bus").c_str(), &St) == 0 && S_ISSOCK(St.st_mode);
  if (!(Address && *Address) && !UserBus) {
    Why = "no session bus";
    return nullptr;
  }
  GError* Error = nullptr;
  GDBusConnection* Bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &Error);
  if (!Bus) {
    Why = std::string("cannot reach the session bus: ") + (Error ? Error->message : "unknown error");
    g_clear_error(&Error);
    return nullptr;
  }
  // GLib would end the process when the bus goes away; the driver keeps
  // typing scans without its icon instead.
  g_dbus_connection_set_exit_on_close(Bus, FALSE);
  return Bus;
}

bool NameHasOwner(GDBusConnection* Bus, const char* Name) {
  GVariant* Reply = g_dbus_connection_call_sync(Bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", Name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!Reply) return false;
  gboolean Has = FALSE;
  g_variant_get(Reply, "(b)", &Has);
  g_variant_unref(Reply);
  return Has;
}

void Say(const std::string& What) { PlatformNotice("tray icon: " + What); }

// The icon at the sizes panels ask for; each pixel as A, R, G, B bytes.
GVariant* Pixmaps(HICON Icon) {
  GVariantBuilder B;
  g_variant_builder_init(&B, G_VARIANT_TYPE("a(iiay)"));
  if (Icon != 0) {
    for (int Size : PixmapSizes) {
      std::vector<std::uint32_t> Argb = DesktopIconPixels(Icon, Size);
      std::vector<guchar> Bytes;
      Bytes.reserve(Argb.size() * 4);
      for (std::uint32_t P : Argb) {
        Bytes.push_back(guchar(P >> 24));
        Bytes.push_back(guchar(P >> 16));
        Bytes.push_back(guchar(P >> 8));
        Bytes.push_back(guchar(P));
      }
      GVariant* Data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, Bytes.data(), Bytes.size(), 1);
      g_variant_builder_add(&B, "(ii@ay)", Size, Size, Data);
    }
  }
  return g_variant_builder_end(&B);
}

GVariant* NoPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

using IconKey = std::pair<HWND, UINT>;

class SniTray;

// One icon on the bus.
struct Item {
  SniTray* Tray = nullptr;
  DesktopTrayIcon Icon;
  int Number = 0;        // 1 for the first icon, which owns the bus name
  std::string BusName;   // for Number 1
  std::string Path, MenuPath;
  guint NameId = 0, ObjectId = 0, FirstMenu = 0, MenuRetry = 0;
  bool MenuOnBus = false;
  GCancellable* MenuCheck = nullptr;  // a look for the menu on the bus, while one runs
  bool NameOwned = false;
  std::string RegisteredWith;  // the watcher (unique name) it registered with
  std::unique_ptr<SniMenu> Menu;
};

// A menu being taken from the tray component, and the command to choose.
struct Capture {
  UINT Wanted = 0;
  std::vector<BackendMenuItem> Items;
  UINT Chosen = 0;
};

bool HasCommand(const std::vector<BackendMenuItem>& Items, UINT Command) {
  for (const auto& E : Items) {
    if (!E.Enabled || E.Separator) continue;
    if (E.Items.empty() ? E.Command == Command : HasCommand(E.Items, Command)) return true;
  }
  return false;
}

class SniTray : public DesktopTray {
 public:
  SniTray(GDBusConnection* Bus, bool WatcherNow);
  ~SniTray() override;
  const char* Name() const override { return "StatusNotifierItem"; }
  bool Add(const DesktopTrayIcon& Icon) override;
  void Modify(const DesktopTrayIcon& Icon, UINT Changed) override;
  void Delete(const DesktopTrayIcon& Icon) override;
  bool Serving() const override { return SeenWatcher; }

  // The menu piece's question: a capture in progress, or null.
  Capture* Capturing() const { return Current; }

 private:
  void Publish(Item& I);
  void Withdraw(Item& I);
  void Register(Item& I);
  void TakeMenu(IconKey Key, UINT Wanted);
  void WatcherAppeared(const char* Owner);
  void WatcherVanished();
  void MethodCall(Item& I, const gchar* Method, GVariant* Args, GDBusMethodInvocation* Invocation);
  GVariant* Property(const Item& I, const gchar* Name);

  static const GDBusInterfaceVTable* VTable() {
    static const GDBusInterfaceVTable V = [] {
      GDBusInterfaceVTable T{};
      T.method_call = OnMethodCall;
      T.get_property = OnGetProperty;
      return T;
    }();
    return &V;
  }
  static void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* Method,
                           GVariant* Args, GDBusMethodInvocation* Invocation, gpointer Data) {
    auto* I = static_cast<Item*>(Data);
    I->Tray->MethodCall(*I, Method, Args, Invocation);
  }
  static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* Name,
                                 GError**, gpointer Data) {
    auto* I = static_cast<Item*>(Data);
    return I->Tray->Property(*I, Name);
  }
  static void OnNameAcquired(GDBusConnection*, const gchar*, gpointer Data) {
    auto* I = static_cast<Item*>(Data);
    I->NameOwned = true;
    I->Tray->Register(*I);
  }
  static void OnNameLost(GDBusConnection*, const gchar*, gpointer Data) {
    auto* I = static_cast<Item*>(Data);
    // Someone else holds the name: the watcher is given the object path
    // instead, which it pairs with this connection.
    I->NameOwned = false;
    I->RegisteredWith.clear();
    I->BusName.clear();
    I->Tray->Register(*I);
  }
  // libdbusmenu puts the menu on the bus only after a lookup of the bus of
  // its own that completes on another thread, with no word when it is done;
  // a panel told of the icon before then finds no menu. So the icon is
  // registered once a call of ours to the menu has been answered.
  void LookForMenu(Item& I) {
    if (I.MenuCheck || I.MenuRetry) return;
    I.MenuCheck = g_cancellable_new();
    g_dbus_connection_call(Bus, g_dbus_connection_get_unique_name(Bus), I.MenuPath.c_str(),
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, I.MenuCheck, OnMenuLooked, &I);
  }
  static void OnMenuLooked(GObject* Source, GAsyncResult* Result, gpointer Data) {
    GError* Error = nullptr;
    GVariant* Reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(Source), Result, &Error);
    if (Reply) g_variant_unref(Reply);
    // Cancelled: the icon is gone, and Data with it.
    if (g_error_matches(Error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(Error);
      return;
    }
    auto* I = static_cast<Item*>(Data);
    g_clear_object(&I->MenuCheck);
    if (Error) {
      g_error_free(Error);
      I->MenuRetry = g_timeout_add(10, OnMenuRetry, I);
      return;
    }
    I->MenuOnBus = true;
    I->Tray->Register(*I);
  }
  static gboolean OnMenuRetry(gpointer Data) {
    auto* I = static_cast<Item*>(Data);
    I->MenuRetry = 0;
    I->Tray->LookForMenu(*I);
    return G_SOURCE_REMOVE;
  }
  static gboolean OnFirstMenu(gpointer Data) {
    auto* I = static_cast<Item*>(Data);
    I->FirstMenu = 0;
    I->Tray->TakeMenu({I->Icon.Wnd, I->Icon.Id}, 0);
    return G_SOURCE_REMOVE;
  }
  static void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar* Owner, gpointer Data) {
    static_cast<SniTray*>(Data)->WatcherAppeared(Owner);
  }
  static void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer Data) {
    static_cast<SniTray*>(Data)->WatcherVanished();
  }
  static void OnRegistered(GObject* Source, GAsyncResult* Result, gpointer) {
    GError* Error = nullptr;
    GVariant* Reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(Source), Result, &Error);
    if (Reply) g_variant_unref(Reply);
    // A watcher that went away meanwhile is no failure: its successor gets
    // the icon again.
    bool Gone = g_error_matches(Error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(Error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                g_error_matches(Error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                g_error_matches(Error, G_IO_ERROR, G_IO_ERROR_CLOSED);
    if (Error && !Gone)
      Say(std::string("registration with the panel failed: ") + Error->message);
    g_clear_error(&Error);
  }

  GDBusConnection* Bus;
  guint Watch = 0;
  std::string WatcherOwner;  // empty while no watcher is on the bus
  bool SeenWatcher;          // a watcher has been on the bus since the start
  std::map<IconKey, std::unique_ptr<Item>> Items;
  Capture* Current = nullptr;
};

// The menu piece while this tray serves: a Popup call made while a host's
// request is being answered is taken as the menu; any other (a right click
// from a host that called ContextMenu) opens the toolkit's menu.
class SniMenus : public DesktopMenus {
 public:
  SniMenus(const SniTray& Tray) : Tray(Tray), Toolkit(MakeGtkMenus()) {}
  UINT Popup(HWND Owner, const std::vector<BackendMenuItem>& Items, int X, int Y) override {
    Capture* C = Tray.Capturing();
    if (!C) return Toolkit->Popup(Owner, Items, X, Y);
    C->Items = Items;
    C->Chosen = C->Wanted != 0 && HasCommand(Items, C->Wanted) ? C->Wanted : 0;
    return C->Chosen;
  }

 private:
  const SniTray& Tray;
  std::unique_ptr<DesktopMenus> Toolkit;
};

SniTray::SniTray(GDBusConnection* Bus, bool WatcherNow) : Bus(Bus), SeenWatcher(WatcherNow) {
  DesktopUseMenus(std::make_unique<SniMenus>(*this));
  // Reports the watcher present now at once, and every change of its owner
  // (a panel restart) afterwards.
  Watch = g_bus_watch_name_on_connection(Bus, WatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, OnWatcherAppeared,
                                         OnWatcherVanished, this, nullptr);
}

SniTray::~SniTray() {
  g_bus_unwatch_name(Watch);
  DesktopUseMenus(nullptr);
  for (auto& [Key, I] : Items) Withdraw(*I);
  Items.clear();
  g_object_unref(Bus);
}

bool SniTray::Add(const DesktopTrayIcon& Icon) {
  IconKey Key{Icon.Wnd, Icon.Id};
  auto I = std::make_unique<Item>();
  I->Tray = this;
  I->Icon = Icon;
  // The lowest number free, so an icon hidden and shown again is the same
  // item to the panel.
  for (int N = 1;; ++N) {
    bool Used = false;
    for (auto& [K, Other] : Items) Used = Used || Other->Number == N;
    if (!Used) {
      I->Number = N;
      break;
    }
  }
  Publish(*I);
  if (I->ObjectId == 0) return false;
  Items.emplace(Key, std::move(I));
  return true;
}

void SniTray::Modify(const DesktopTrayIcon& Icon, UINT Changed) {
  auto It = Items.find({Icon.Wnd, Icon.Id});
  if (It == Items.end()) return;
  Item& I = *It->second;
  I.Icon = Icon;
  auto Emit = [&](const char* Signal) {
    g_dbus_connection_emit_signal(Bus, nullptr, I.Path.c_str(), ItemInterface, Signal, nullptr, nullptr);
  };
  if (Changed & NIF_ICON) Emit("NewIcon");
  if (Changed & NIF_TIP) Emit("NewToolTip");
}

void SniTray::Delete(const DesktopTrayIcon& Icon) {
  auto It = Items.find({Icon.Wnd, Icon.Id});
  if (It == Items.end()) return;
  Withdraw(*It->second);
  Items.erase(It);
}

void SniTray::Publish(Item& I) {
  std::string Suffix = I.Number == 1 ? "" : "/" + std::to_string(I.Number);
  I.Path = "/StatusNotifierItem" + Suffix;
  I.MenuPath = "/MenuBar" + Suffix;
  GError* Error = nullptr;
  I.ObjectId = g_dbus_connection_register_object(Bus, I.Path.c_str(), ItemInfo(), VTable(), &I, nullptr, &Error);
  if (I.ObjectId == 0) {
    Say(std::string("cannot put the icon on the session bus: ") + (Error ? Error->message : "unknown error"));
    g_clear_error(&Error);
    return;
  }
  IconKey Key{I.Icon.Wnd, I.Icon.Id};
  I.Menu = std::make_unique<SniMenu>(
      I.MenuPath, [this, Key] { TakeMenu(Key, 0); }, [this, Key](UINT Command) { TakeMenu(Key, Command); });
  // The tray component is still inside the call that added the icon: its
  // menu is taken once that call has returned.
  // At the priority of the bus's own messages, so a busy bus cannot hold
  // it back behind the registration.
  I.FirstMenu = g_idle_add_full(G_PRIORITY_DEFAULT, OnFirstMenu, &I, nullptr);
  if (I.Number == 1) {
    // The name panels look for; other icons of the process are registered
    // by object path.
    I.BusName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    I.NameId = g_bus_own_name_on_connection(Bus, I.BusName.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                            OnNameAcquired, OnNameLost, &I, nullptr);
  } else {
    Register(I);
  }
}

void SniTray::Withdraw(Item& I) {
  if (I.FirstMenu) g_source_remove(I.FirstMenu);
  if (I.MenuRetry) g_source_remove(I.MenuRetry);
  I.FirstMenu = I.MenuRetry = 0;
  if (I.MenuCheck) {
    g_cancellable_cancel(I.MenuCheck);
    g_clear_object(&I.MenuCheck);
  }
  I.Menu.reset();
  if (I.NameId) g_bus_unown_name(I.NameId);
  if (I.ObjectId) g_dbus_connection_unregister_object(Bus, I.ObjectId);
  I.NameId = I.ObjectId = 0;
  // The process may end right after the icon is deleted: the release of the
  // name must be on its way to the bus first, so the panel drops the icon.
  g_dbus_connection_flush_sync(Bus, nullptr, nullptr);
}

void SniTray::Register(Item& I) {
  if (WatcherOwner.empty() || I.RegisteredWith == WatcherOwner) return;
  if (!I.MenuOnBus) {
    LookForMenu(I);
    return;
  }
  // The first icon waits for its name (or for losing it).
  if (I.Number == 1 && !I.NameOwned && !I.BusName.empty()) return;
  I.RegisteredWith = WatcherOwner;
  const std::string& Service = I.NameOwned ? I.BusName : I.Path;
  g_dbus_connection_call(Bus, WatcherOwner.c_str(), WatcherPath, WatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", Service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         OnRegistered, nullptr);
}

void SniTray::WatcherAppeared(const char* Owner) {
  WatcherOwner = Owner ? Owner : "";
  if (!SeenWatcher) {
    SeenWatcher = true;
    // On X11 the icons wait in another kind of tray meanwhile, and move now.
    if (!DesktopOnWayland())
      Say("StatusNotifierItem (a StatusNotifierWatcher appeared on the session bus; the icon moves to it)");
    ServingChanged();
  }
  for (auto& [Key, I] : Items) Register(*I);
}

void SniTray::WatcherVanished() { WatcherOwner.clear(); }

void SniTray::TakeMenu(IconKey Key, UINT Wanted) {
  if (Current) return;  // a Popup call inside a Popup call: no second capture
  auto It = Items.find(Key);
  if (It == Items.end()) return;
  const DesktopTrayIcon Icon = It->second->Icon;
  Capture C;
  C.Wanted = Wanted;
  if (Icon.CallbackMessage != 0) {
    Current = &C;
    SendMessageA(Icon.Wnd, Icon.CallbackMessage, Icon.Id, WM_RBUTTONDOWN);
    SendMessageA(Icon.Wnd, Icon.CallbackMessage, Icon.Id, WM_RBUTTONUP);
    Current = nullptr;
  }
  // The component may have deleted the icon meanwhile.
  It = Items.find(Key);
  if (It != Items.end() && It->second->Menu) It->second->Menu->Publish(C.Items);
}

void SniTray::MethodCall(Item& I, const gchar* Method, GVariant* Args, GDBusMethodInvocation* Invocation) {
  const std::string M = Method;
  if (M == "Activate" || M == "ContextMenu") {
    gint32 X = 0, Y = 0;
    g_variant_get(Args, "(ii)", &X, &Y);
    DesktopTrayHostClick(X, Y);
  }
  if (M == "Activate") {
    // The messages of a left double click, as the tray component gets
    // them from the Windows shell.
    for (UINT Message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
      DesktopTrayPost(I.Icon, Message);
  } else if (M == "ContextMenu") {
    DesktopTrayPost(I.Icon, WM_RBUTTONDOWN);
    DesktopTrayPost(I.Icon, WM_RBUTTONUP);
  }
  g_dbus_method_invocation_return_value(Invocation, nullptr);
}

GVariant* SniTray::Property(const Item& I, const gchar* Name) {
  const std::string P = Name;
  if (P == "Category") return g_variant_new_string("ApplicationStatus");
  if (P == "Id") return g_variant_new_string("quorvane");
  if (P == "Title") return g_variant_new_string("Quorvane");
  if (P == "Status") return g_variant_new_string("Active");
  if (P == "WindowId") return g_variant_new_int32(0);
  if (P == "IconPixmap") return Pixmaps(I.Icon.Icon);
  if (P == "OverlayIconPixmap" || P == "AttentionIconPixmap") return NoPixmaps();
  if (P == "IconName" || P == "OverlayIconName" || P == "AttentionIconName" || P == "AttentionMovieName")
    return g_variant_new_string("");
  if (P == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", NoPixmaps(), I.Icon.Tip.c_str(), "");
  if (P == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (P == "Menu") return g_variant_new_object_path(I.MenuPath.c_str());
  return nullptr;
}

}  // namespace


std::unique_ptr<DesktopTray> MakeSniTray() {
  std::string Why;
  GDBusConnection* Bus = SessionBus(Why);
  // A Wayland desktop has no XEmbed tray to fall back on: there the item
  // waits on the bus for a panel.
  const bool Wayland = DesktopOnWayland();
  if (!Bus) {
    Say(Wayland ? "none (" + Why + "; on Wayland the icon needs a panel on the session bus)"
                : "XEmbed system tray (" + Why + ")");
    return nullptr;
  }
  bool Watcher = NameHasOwner(Bus, WatcherName);
  Say(Watcher    ? "StatusNotifierItem (a StatusNotifierWatcher is on the session bus)"
      : Wayland ? "StatusNotifierItem, shown once a StatusNotifierWatcher appears on the session bus"
                 : "XEmbed system tray until a StatusNotifierWatcher appears on the session bus");
  return std::make_unique<SniTray>(Bus, Watcher);
}
