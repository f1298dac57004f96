/*
 * Plays the desktop side of tray icons on a bus of its own: a private dbus-daemon, a watcher that
 * programs register their items with, and a host that reads, clicks and scrolls those items. A
 * program registers with TestWatcher, whose own thread answers the call and stores the address
 * under a lock; TestHost gets the list back over the bus and then talks to each item directly. The
 * bus has to be up before a watcher or host connects to its address. Host calls block the calling
 * thread and throw when they fail.
 */
#include "tests/support/session_bus/sni_bus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/support/process/process.h"

#include <gio/gio.h>

namespace {

// Tries a real connection because the socket's file exists before the daemon listens on it; until
// then connect is refused.
bool Connectable(const std::string& Socket) {
  int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return false;
  sockaddr_un A{};
  A.sun_family = AF_UNIX;
  // A is zeroed, so leaving out the last byte keeps the path terminated.
  std::strncpy(A.sun_path, Socket.c_str(), sizeof A.sun_path - 1);
  bool Ok = connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
  close(Fd);
  return Ok;
}

GDBusConnection* Connect(const std::string& Address) {
  GError* Error = nullptr;
  // The bus flag makes GDBus say Hello, which gives the connection its unique name. The connection
  // is private to the caller, who closes and releases it.
  auto Flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* C = g_dbus_connection_new_for_address_sync(Address.c_str(), Flags, nullptr, nullptr, &Error);
  if (!C) {
    std::string Why = Error ? Error->message : "unknown error";
    g_clear_error(&Error);
    throw std::runtime_error("cannot connect to " + Address + ": " + Why);
  }
  // The loss of the bus must not end the test process.
  g_dbus_connection_set_exit_on_close(C, FALSE);
  return C;
}

constexpr char WatcherXml[] = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
</node>)xml";

// Makes one blocking call, with 10 s for the reply. The floating Args is taken over by the call,
// so callers pass a fresh g_variant_new and do not release it; the reply is theirs to unref.
GVariant* Call(GDBusConnection* C, const std::string& Dest, const std::string& Path, const char* Interface,
               const char* Method, GVariant* Args, const char* ReplyType) {
  GError* Error = nullptr;
  // A reply of another type than ReplyType counts as an error, so callers can unpack it without
  // checking.
  GVariant* Reply = g_dbus_connection_call_sync(C, Dest.c_str(), Path.c_str(), Interface, Method, Args,
                                                ReplyType ? G_VARIANT_TYPE(ReplyType) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &Error);
  if (!Reply) {
    std::string Why = Error ? Error->message : "unknown error";
    g_clear_error(&Error);
    throw std::runtime_error(std::string(Method) + " on " + Dest + Path + " failed: " + Why);
  }
  return Reply;
}

std::string LookupString(GVariant* Dict, const char* Key, const std::string& Default) {
  const char* V = nullptr;
  // "&s" lends a pointer into Dict, so the text is copied before the caller releases it. A value
  // that is not a string gives Default, as a missing one does.
  return g_variant_lookup(Dict, Key, "&s", &V) ? std::string(V) : Default;
}

// Builds an entry and, by recursion, everything below it from a (ia{sv}av) tuple: id, properties,
// children.
HostMenuEntry ParseEntry(GVariant* Layout) {
  HostMenuEntry E;
  gint32 Id = 0;
  GVariant* Props = nullptr;
  GVariant* Children = nullptr;
  // "@" hands out new references to the two containers, which are released at the end.
  g_variant_get(Layout, "(i@a{sv}@av)", &Id, &Props, &Children);
  E.Id = Id;
  E.Type = LookupString(Props, "type", "standard");
  E.Label = LookupString(Props, "label", "");
  E.ToggleType = LookupString(Props, "toggle-type", "");
  // gboolean is an int, so the lookup needs a variable of that type and cannot write into a bool.
  // An absent property leaves the entry's initial value alone.
  gboolean Enabled = TRUE;
  if (g_variant_lookup(Props, "enabled", "b", &Enabled)) E.Enabled = Enabled;
  gboolean Visible = TRUE;
  if (g_variant_lookup(Props, "visible", "b", &Visible)) E.Visible = Visible;
  GVariantIter It;
  g_variant_iter_init(&It, Children);
  while (GVariant* Child = g_variant_iter_next_value(&It)) {
    // Children come as "av", each boxed in a variant; the box is opened to reach the tuple that
    // ParseEntry expects.
    GVariant* Inner = g_variant_get_variant(Child);
    E.Children.push_back(ParseEntry(Inner));
    g_variant_unref(Inner);
    g_variant_unref(Child);
  }
  g_variant_unref(Props);
  g_variant_unref(Children);
  return E;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  Dir = MakeTestDir("bus");
  std::string Socket = Dir + "/bus";
  // With --nofork the daemon stays the process that was started, so Pid is the one to stop. The
  // empty map leaves the inherited environment unchanged.
  Pid = StartProcess("dbus-daemon",
                     {"--config-file=" QUORVANE_SESSION_BUS_CONF, "--address=unix:path=" + Socket, "--nofork",
                      "--nosyslog"},
                     {}, Dir + "/bus.log");
  if (!WaitFor([&] { return Connectable(Socket); })) {
    // The destructor does not run when the constructor throws, so the daemon and its folder are
    // removed here.
    StopProcess(Pid);
    std::filesystem::remove_all(Dir);
    throw std::runtime_error("dbus-daemon did not start");
  }
  BusAddress = "unix:path=" + Socket;
}

PrivateSessionBus::~PrivateSessionBus() {
  StopProcess(Pid);
  std::error_code Ignored;
  std::filesystem::remove_all(Dir, Ignored);
}

TestWatcher::TestWatcher(const std::string& BusAddress) {
  Context = g_main_context_new();
  Loop = g_main_loop_new(Context, FALSE);
  // The object's calls are dispatched in the context current when it is
  // registered: the watcher's own.
  g_main_context_push_thread_default(Context);
  try {
    Connection = Connect(BusAddress);
  } catch (...) {
    // The context was pushed for the calling thread, which must not keep it when the constructor
    // leaves early.
    g_main_context_pop_thread_default(Context);
    throw;
  }
  // Node and VTable are made once and serve every watcher; the Data pointer given at registration
  // tells the callbacks which object is meant.
  static GDBusNodeInfo* Node = g_dbus_node_info_new_for_xml(WatcherXml, nullptr);
  static const GDBusInterfaceVTable VTable = [] {
    GDBusInterfaceVTable T{};
    T.method_call = &TestWatcher::OnMethodCall;
    T.get_property = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* Name, GError**,
                        gpointer Data) -> GVariant* {
      auto* W = static_cast<TestWatcher*>(Data);
      std::string P = Name;
      if (P == "RegisteredStatusNotifierItems") {
        GVariantBuilder B;
        g_variant_builder_init(&B, G_VARIANT_TYPE("as"));
        // Name and path are joined without a separator: ":1.5" and "/StatusNotifierItem" become
        // ":1.5/StatusNotifierItem". WatcherItems splits them again at the first slash.
        for (const auto& I : W->Registered()) g_variant_builder_add(&B, "s", (I.Name + I.Path).c_str());
        return g_variant_builder_end(&B);
      }
      // True whether or not a TestHost exists, so a program that looks for a host before showing
      // its item finds one.
      if (P == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
      // The one property left of those declared in WatcherXml is ProtocolVersion.
      return g_variant_new_int32(0);
    };
    return T;
  }();
  // Registered before the name is requested, so whoever sees the name appear finds the object.
  // Calls that arrive before the thread starts wait in Context.
  g_dbus_connection_register_object(Connection, "/StatusNotifierWatcher", Node->interfaces[0], &VTable, this,
                                    nullptr, nullptr);
  g_main_context_pop_thread_default(Context);
  // Flag 4 asks not to be queued behind another owner, and reply 1 means the name is now held. The
  // blocking call works without the loop, as GDBus reads replies on a thread of its own.
  GVariant* Reply = Call(Connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), "(u)");
  guint32 Result = 0;
  g_variant_get(Reply, "(u)", &Result);
  g_variant_unref(Reply);
  if (Result != 1) throw std::runtime_error("the watcher name is taken");
  Thread = std::thread([this] { Run(); });
}

void TestWatcher::Run() {
  // Handlers run on this thread, so what they share with the test's thread, Items, needs the lock.
  g_main_context_push_thread_default(Context);
  g_main_loop_run(Loop);
  g_main_context_pop_thread_default(Context);
}

TestWatcher::~TestWatcher() {
  // The connection is closed first so that no further calls come in; the thread is joined before
  // anything its handlers use is released.
  g_dbus_connection_close_sync(Connection, nullptr, nullptr);
  g_main_loop_quit(Loop);
  Thread.join();
  g_object_unref(Connection);
  g_main_loop_unref(Loop);
  g_main_context_unref(Context);
}

void TestWatcher::OnMethodCall(GDBusConnection*, const char* Sender, const char*, const char*, const char* Method,
                               GVariant* Args, GDBusMethodInvocation* Invocation, void* Data) {
  auto* W = static_cast<TestWatcher*>(Data);
  if (std::string(Method) == "RegisterStatusNotifierItem") {
    const char* Service = nullptr;
    g_variant_get(Args, "(&s)", &Service);
    // A path names an object of the caller; a name, its /StatusNotifierItem.
    SniAddress A = Service[0] == '/' ? SniAddress{Sender, Service} : SniAddress{Service, "/StatusNotifierItem"};
    std::lock_guard G(W->Lock);
    // Added without looking for an equal entry, so a program that registers twice is listed twice.
    W->Items.push_back(A);
  }
  // Reached for every method, including RegisterStatusNotifierHost, which stores nothing; without
  // a reply the caller would wait for its timeout. A null value stands for an empty reply.
  g_dbus_method_invocation_return_value(Invocation, nullptr);
}

std::vector<SniAddress> TestWatcher::Registered() const {
  // Returns a copy, since the loop's thread may add to Items as soon as the lock is released.
  std::lock_guard G(Lock);
  return Items;
}

TestHost::TestHost(const std::string& BusAddress) : Connection(Connect(BusAddress)) {}

TestHost::~TestHost() {
  g_dbus_connection_close_sync(Connection, nullptr, nullptr);
  g_object_unref(Connection);
}

bool TestHost::HasOwner(const std::string& Name) const {
  GVariant* Reply = Call(Connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", Name.c_str()), "(b)");
  gboolean Has = FALSE;
  g_variant_get(Reply, "(b)", &Has);
  g_variant_unref(Reply);
  return Has;
}

std::vector<SniAddress> TestHost::WatcherItems() const {
  std::vector<SniAddress> Items;
  // Without a watcher the list is empty; asking for the property anyway would make Call throw.
  if (!HasOwner("org.kde.StatusNotifierWatcher")) return Items;
  GVariant* Reply = Call(Connection, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"), "(v)");
  GVariant* List = nullptr;
  g_variant_get(Reply, "(v)", &List);
  GVariantIter It;
  g_variant_iter_init(&It, List);
  const char* Entry = nullptr;
  // Each entry is the item's bus name followed by its object path.
  while (g_variant_iter_next(&It, "&s", &Entry)) {
    std::string E = Entry;
    // A bus name cannot contain a slash, so the first one starts the path: ":1.5/a/b" gives ":1.5"
    // and "/a/b". An entry without one gets the default path.
    auto Slash = E.find('/');
    Items.push_back(Slash == std::string::npos ? SniAddress{E, "/StatusNotifierItem"}
                                               : SniAddress{E.substr(0, Slash), E.substr(Slash)});
  }
  g_variant_unref(List);
  g_variant_unref(Reply);
  return Items;
}

GVariant* TestHost::ItemProperty(const SniAddress& Item, const std::string& Name) const {
  GVariant* Reply = Call(Connection, Item.Name, Item.Path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", Name.c_str()), "(v)");
  GVariant* Value = nullptr;
  // Takes the value out of its variant box with a reference of its own, so it outlives Reply. The
  // caller must unref it.
  g_variant_get(Reply, "(v)", &Value);
  g_variant_unref(Reply);
  return Value;
}

std::string TestHost::StringProperty(const SniAddress& Item, const std::string& Name) const {
  GVariant* V = ItemProperty(Item, Name);
  // Another type gives a marker instead of an exception, so a failed comparison shows what came:
  // an int32 reads "<not a string: i>".
  std::string S = g_variant_is_of_type(V, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(V, G_VARIANT_TYPE_OBJECT_PATH)
                      ? g_variant_get_string(V, nullptr)
                      : "<not a string: " + std::string(g_variant_get_type_string(V)) + ">";
  g_variant_unref(V);
  return S;
}

void TestHost::CallItem(const SniAddress& Item, const std::string& Method, int A, int B) const {
  g_variant_unref(Call(Connection, Item.Name, Item.Path, "org.kde.StatusNotifierItem", Method.c_str(),
                       g_variant_new("(ii)", A, B), "()"));
}

void TestHost::Scroll(const SniAddress& Item, int Delta, const std::string& Orientation) const {
  g_variant_unref(Call(Connection, Item.Name, Item.Path, "org.kde.StatusNotifierItem", "Scroll",
                       g_variant_new("(is)", Delta, Orientation.c_str()), "()"));
}

// The item gives its menu as an object path, one of the two types StringProperty accepts.
std::string TestHost::MenuPath(const SniAddress& Item) const { return StringProperty(Item, "Menu"); }

std::vector<HostMenuEntry> TestHost::Menu(const SniAddress& Item) const {
  std::string Path = MenuPath(Item);
  // Sent for the root, id 0, before the layout is read, so that a program that fills its menu on
  // opening can do so first.
  g_variant_unref(Call(Connection, Item.Name, Path, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0),
                       "(b)"));
  const gchar* NoProperties[] = {nullptr};
  // From the root, -1 asks for all levels and the empty name list for all properties.
  GVariant* Reply = Call(Connection, Item.Name, Path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, NoProperties), "(u(ia{sv}av))");
  guint32 Revision = 0;
  GVariant* Layout = nullptr;
  g_variant_get(Reply, "(u@(ia{sv}av))", &Revision, &Layout);
  HostMenuEntry Root = ParseEntry(Layout);
  g_variant_unref(Layout);
  g_variant_unref(Reply);
  // The root is only a container; what a user would see starts with its children.
  return Root.Children;
}

// Id is the Id of an entry from Menu. The menu's path is asked for again on each click, so nothing
// is kept between calls.
void TestHost::Click(const SniAddress& Item, int Id) const {
  g_variant_unref(Call(Connection, Item.Name, MenuPath(Item), "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", Id, "clicked", g_variant_new_int32(0), 0u), "()"));
}
