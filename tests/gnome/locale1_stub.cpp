// quorvane-locale1-stub LAYOUT: serves org.freedesktop.locale1 with the
// keyboard layout LAYOUT on the bus named by DBUS_SYSTEM_BUS_ADDRESS, which
// is where GNOME's compositor reads the layout from.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// Answers property reads over D-Bus from one fixed object. The main function stores the layout,
// connects, registers the object described by this XML and then claims the bus name. From there
// the GLib main loop dispatches each read to the property callback, which uses the stored layout.
const char* Xml =
    "<node><interface name='org.freedesktop.locale1'>"
    "<property name='Locale' type='as' access='read'/>"
    "<property name='X11Layout' type='s' access='read'/>"
    "<property name='X11Model' type='s' access='read'/>"
    "<property name='X11Variant' type='s' access='read'/>"
    "<property name='X11Options' type='s' access='read'/>"
    "<property name='VConsoleKeymap' type='s' access='read'/>"
    "<property name='VConsoleKeymapToggle' type='s' access='read'/>"
    "</interface></node>";

std::string Layout;

// The reply's type must match the XML: Locale is a string array, the rest are single strings.
// Started with "de", X11Layout gives "de" and X11Model gives an empty string.
GVariant* GetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* Name, GError**,
                      gpointer) {
  std::string N = Name;
  if (N == "Locale") {
    const gchar* Locale[] = {"LANG=C.UTF-8", nullptr};
    return g_variant_new_strv(Locale, -1);
  }
  return g_variant_new_string(N == "X11Layout" ? Layout.c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvane-locale1-stub LAYOUT\n");
    return 2;
  }
  Layout = argv[1];
  GError* E = nullptr;
  const char* Address = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // The message-bus flag makes GLib register with the bus daemon, without which no name could be
  // owned. An unset address leaves both Bus and E null, which the message below tells apart from a
  // failed connection.
  GDBusConnection* Bus = Address ? g_dbus_connection_new_for_address_sync(
                                       Address,
                                       static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                       nullptr, nullptr, &E)
                                 : nullptr;
  if (!Bus) {
    std::fprintf(stderr, "quorvane-locale1-stub: no bus: %s\n", E ? E->message : "DBUS_SYSTEM_BUS_ADDRESS unset");
    return 1;
  }
  GDBusNodeInfo* Info = g_dbus_node_info_new_for_xml(Xml, nullptr);
  // The method and setter slots stay null because the XML declares no methods and only readable
  // properties.
  static const GDBusInterfaceVTable VTable = {nullptr, GetProperty, nullptr, {}};
  g_dbus_connection_register_object(Bus, "/org/freedesktop/locale1", Info->interfaces[0], &VTable, nullptr, nullptr,
                                    nullptr);
  // Claimed after the object is registered, so a client that sees the name finds the properties
  // there.
  g_bus_own_name_on_connection(Bus, "org.freedesktop.locale1", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                               nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
