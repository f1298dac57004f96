#include "tests/gnome/gnome_session.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/process/process.h"

namespace {

constexpr const char* MutterRd = "org.gnome.Mutter.RemoteDesktop";

// Takes ownership of E: the message is copied before the error is freed, so the caller must not
// use E afterwards. A null error is allowed.
std::string Error(GError* E) {
  std::string Text = E ? E->message : "unknown error";
  if (E) g_error_free(E);
  return Text;
}

// The caller owns the returned connection.
GDBusConnection* Connect(const std::string& Address) {
  GError* E = nullptr;
  GDBusConnection* C = g_dbus_connection_new_for_address_sync(
      Address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &E);
  if (!C) throw std::runtime_error("cannot connect to the private bus: " + Error(E));
  return C;
}

// A floating Args is consumed by the call, and the caller must unref the result. A missing service
// gives an error rather than being started, and a reply may take up to 10 seconds.
GVariant* Call(GDBusConnection* Bus, const char* Name, const char* Path, const char* Interface, const char* Method,
               GVariant* Args) {
  GError* E = nullptr;
  GVariant* R = g_dbus_connection_call_sync(Bus, Name, Path, Interface, Method, Args, nullptr,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &E);
  if (!R) throw std::runtime_error(std::string(Method) + " failed: " + Error(E));
  return R;
}

bool HasOwner(GDBusConnection* Bus, const char* Name) {
  GVariant* R = g_dbus_connection_call_sync(Bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", Name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // A failed call counts as "no owner", which lets the waiting loops simply ask again.
  if (!R) return false;
  // g_variant_get writes a gboolean, which is an int, so a C++ bool would be too small for it.
  gboolean Has = FALSE;
  g_variant_get(R, "(b)", &Has);
  g_variant_unref(R);
  return Has;
}

// Surface commits a client has made, from its WAYLAND_DEBUG log.
std::size_t Commits(const std::string& Log) {
  // Commits of all surfaces in the log are added up, so the number is useful as a before and after
  // comparison.
  std::string Text = ReadWholeFile(Log);
  std::size_t N = 0;
  for (std::size_t At = Text.find(".commit()"); At != std::string::npos; At = Text.find(".commit()", At + 1)) ++N;
  return N;
}

}  // namespace

GnomeSession::GnomeSession(const std::string& Layout) {
  Dir = MakeTestDir();
  for (const char* Sub : {"/run", "/home", "/home/.config", "/home/.local/state", "/empty"})
    std::filesystem::create_directories(Dir + Sub);
  // XDG_RUNTIME_DIR is expected to be accessible to its owner alone.
  chmod((Dir + "/run").c_str(), 0700);
  // A switch that slides takes its new state only at the end of the slide,
  // and the consent dialog's Share button waits for that state: without
  // animations each key takes effect as it is handled.
  for (const char* Gtk : {"/home/.config/gtk-3.0", "/home/.config/gtk-4.0"}) {
    std::filesystem::create_directories(Dir + Gtk);
    std::ofstream(Dir + Gtk + "/settings.ini") << "[Settings]\ngtk-enable-animations=0\n";
  }
  // No service directories: nothing starts on demand, so a second portal
  // never races the one the test starts.
  std::ofstream(Dir + "/bus.conf") << "<busconfig><type>session</type><listen>unix:path=" << Dir
                                   << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                      "<allow own=\"*\"/></policy></busconfig>\n";
  // Must name the same socket as the listen element written above.
  BusAddress = "unix:path=" + Dir + "/bus";
  // With --nofork the daemon stays the process whose pid is kept here, so the destructor can stop
  // it.
  BusPid = StartProcess("dbus-daemon", {"--nofork", "--config-file=" + Dir + "/bus.conf"}, {}, Dir + "/bus.log");
  if (!WaitFor([&] { return std::filesystem::exists(Dir + "/bus"); }, std::chrono::seconds(30)))
    throw std::runtime_error("the private bus did not start");
  // The socket file can exist before the daemon accepts connections, so refused attempts are
  // retried. The outcome is judged by Bus, not by the value WaitFor returns.
  WaitFor([&] {
    try {
      Bus = Connect(BusAddress);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  });
  if (!Bus) throw std::runtime_error("cannot connect to the private bus");

  // mutter reads the layout from locale1 on the system bus: the private bus
  // stands in for it.
  LocalePid = StartProcess(QUORVANE_LOCALE1_STUB, {Layout}, {{"DBUS_SYSTEM_BUS_ADDRESS", BusAddress}},
                           Dir + "/locale1.log");
  if (!WaitFor([&] { return HasOwner(Bus, "org.freedesktop.locale1"); }, std::chrono::seconds(30)))
    throw std::runtime_error("the locale1 stand-in did not start: " + ReadWholeFile(Dir + "/locale1.log"));

  auto MutterEnv = Env();
  MutterEnv["DBUS_SYSTEM_BUS_ADDRESS"] = BusAddress;
  // mutter is the compositor that creates wayland-0, so it must not be told to connect to it as a
  // client.
  MutterEnv["WAYLAND_DISPLAY"] = "";
  MutterPid = StartProcess("mutter", {"--headless", "--wayland", "--no-x11", "--virtual-monitor", "1024x768"},
                           MutterEnv, Dir + "/mutter.log");
  // Both are needed: programs connect through the socket, and UserKeys calls the RemoteDesktop
  // name.
  if (!WaitFor([&] { return std::filesystem::exists(Dir + "/run/wayland-0") && HasOwner(Bus, MutterRd); },
               std::chrono::seconds(60)))
    throw std::runtime_error("mutter did not start: " + ReadWholeFile(Dir + "/mutter.log"));
}

GnomeSession::~GnomeSession() {
  if (Bus) {
    // The session is stopped while the connection is still open. The plain GDBus call is used
    // because Call throws on failure, which a destructor must not let out.
    if (!UserSession.empty())
      g_dbus_connection_call_sync(Bus, MutterRd, UserSession.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Stop",
                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_dbus_connection_close_sync(Bus, nullptr, nullptr);
    g_object_unref(Bus);
  }
  // Clients go before the servers they use, with the bus last. Pids that are not positive, such as
  // the -1 left by KillPortal, are skipped.
  for (pid_t P : {PortalPid, PortalGnomePid, MutterPid, LocalePid, BusPid})
    if (P > 0) StopProcess(P);
  // Kept on request, to read the logs of a failed run.
  if (std::getenv("QUORVANE_KEEP_TEST_DIR")) return;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code Ignored;
  std::filesystem::remove_all(Dir, Ignored);
}

// Returns a fresh map, so callers can adjust their copy for one process. The blank DISPLAY keeps
// programs off an X server of the surrounding desktop.
std::map<std::string, std::string> GnomeSession::Env() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", BusAddress},
          {"XDG_RUNTIME_DIR", Dir + "/run"},
          {"WAYLAND_DISPLAY", "wayland-0"},
          {"GDK_BACKEND", "wayland"},
          {"DISPLAY", ""},
          {"HOME", Dir + "/home"},
          {"XDG_CONFIG_HOME", Dir + "/home/.config"},
          {"XDG_STATE_HOME", Dir + "/home/.local/state"},
          {"XDG_CURRENT_DESKTOP", "GNOME"},
          {"NO_AT_BRIDGE", "1"},
          {"GTK_A11Y", "none"}};
}

void GnomeSession::StartPortal() {
  auto PortalEnv = Env();
  // The dialog's Wayland requests, to tell when it is shown with the focus.
  PortalEnv["WAYLAND_DEBUG"] = "client";
  // Ours must hold its name before the portal looks for it.
  PortalGnomePid = StartProcess("/usr/libexec/xdg-desktop-portal-gnome", {}, PortalEnv, Dir + "/portal-gnome.log");
  if (!WaitFor([&] { return HasOwner(Bus, "org.freedesktop.impl.portal.desktop.gnome"); }, std::chrono::seconds(60)))
    throw std::runtime_error("xdg-desktop-portal-gnome did not start: " + ReadWholeFile(Dir + "/portal-gnome.log"));
  // Started with the plain environment, since the dialog belongs to the other process and its log
  // is the one that gets searched.
  PortalPid = StartProcess("/usr/libexec/xdg-desktop-portal", {}, Env(), Dir + "/portal.log");
  // Owning the bus name does not show that remote desktop is offered; a readable version property
  // of that interface does.
  auto Offers = [&] {
    GVariant* R = g_dbus_connection_call_sync(
        Bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.freedesktop.portal.RemoteDesktop", "version"), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    if (R) g_variant_unref(R);
    // The reference is already released, but the pointer is merely compared with null here.
    return R != nullptr;
  };
  if (!WaitFor(Offers, std::chrono::seconds(60)))
    throw std::runtime_error("xdg-desktop-portal offers no remote desktop: " + ReadWholeFile(Dir + "/portal.log"));
}

void GnomeSession::KillPortal() {
  // SIGKILL leaves the portal no chance to end its sessions in an orderly way.
  kill(PortalPid, SIGKILL);
  StopProcess(PortalPid);
  // Keeps the destructor from stopping a pid that may since belong to another process.
  PortalPid = -1;
}

// Counts the title requests logged so far, so dialogs that have closed remain in the number.
std::size_t GnomeSession::ConsentDialogs() const {
  std::string Log = ReadWholeFile(Dir + "/portal-gnome.log");
  std::size_t N = 0;
  for (std::size_t At = Log.find("set_title(\"Remote desktop\")"); At != std::string::npos;
       At = Log.find("set_title(\"Remote desktop\")", At + 1))
    ++N;
  return N;
}

bool GnomeSession::ConsentDialogClosed() const {
  std::string Log = ReadWholeFile(Dir + "/portal-gnome.log");
  // The last title belongs to the newest dialog; with no dialog yet the answer is false.
  std::size_t At = Log.rfind("set_title(\"Remote desktop\")");
  if (At == std::string::npos) return false;
  // Searching backwards from the title finds the start of the same request, which holds the
  // object's id.
  std::size_t Begin = Log.rfind("-> xdg_toplevel@", At);
  if (Begin == std::string::npos) return false;
  std::size_t End = Log.find('.', Begin);
  std::string Toplevel = Log.substr(Begin + 3, End - Begin - 3);  // "xdg_toplevel@N"
  // The search starts at the title because Wayland ids are reused: an earlier object with the same
  // number may have been destroyed before.
  return Log.find(Toplevel + ".destroy()", At) != std::string::npos;
}

bool GnomeSession::WaitForConsentDialog(std::chrono::milliseconds Timeout) {
  // Shown with the focus: after its title, a configure of its toplevel with
  // the "activated" state (one state, four bytes).
  static const std::regex Activated(R"(xdg_toplevel@[0-9]+\.configure\([0-9]+, [0-9]+, array\[4\]\))");
  return WaitFor(
      [&] {
        std::string Log = ReadWholeFile(Dir + "/portal-gnome.log");
        std::size_t At = Log.rfind("set_title(\"Remote desktop\")");
        // The npos test must come first, as substr would throw on it. Cutting the log at the
        // newest title leaves out the activation of earlier dialogs.
        return At != std::string::npos && std::regex_search(Log.substr(At), Activated);
      },
      Timeout);
}

// Types each chord as the person at the machine. A chord is keysym names joined by "+", such as
// "Shift_L+Tab", and WatchLog is the WAYLAND_DEBUG log of the window expected to react. The first
// call opens the session, and later calls reuse it.
void GnomeSession::UserKeys(const std::vector<std::string>& Chords, const std::string& WatchLog) {
  const char* S = "org.gnome.Mutter.RemoteDesktop.Session";
  auto Key = [&](guint32 Sym, bool Down) {
    g_variant_unref(Call(Bus, MutterRd, UserSession.c_str(), S, "NotifyKeyboardKeysym",
                         g_variant_new("(ub)", Sym, Down ? TRUE : FALSE)));
    // At a person's pace: GTK takes a key held for no time at all as a
    // press it may merge with the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  };
  if (UserSession.empty()) {
    GVariant* R = Call(Bus, MutterRd, "/org/gnome/Mutter/RemoteDesktop", MutterRd, "CreateSession", nullptr);
    const gchar* Path = nullptr;
    g_variant_get(R, "(&o)", &Path);
    // "&o" lends a pointer into R, so the path is copied before R is released.
    UserSession = Path;
    g_variant_unref(R);
    g_variant_unref(Call(Bus, MutterRd, UserSession.c_str(), S, "Start", nullptr));
    // Shift seen down: a modifiers event with a depressed mask.
    static const std::regex ShiftSeen(R"(wl_keyboard@[0-9]+\.modifiers\([0-9]+, [1-9])");
    auto Seen = [&] {
      std::string Log = ReadWholeFile(WatchLog);
      return std::distance(std::sregex_iterator(Log.begin(), Log.end(), ShiftSeen), std::sregex_iterator());
    };
    // Shift events already in the log must not count as an answer to the taps below.
    auto Before = Seen();
    // The focused window may not receive the new keyboard's keys at once. Shift is tapped again
    // every two seconds or so until its log shows it, as Shift alone enters no text.
    if (!WaitFor(
            [&] {
              Key(XKB_KEY_Shift_L, true);
              Key(XKB_KEY_Shift_L, false);
              return WaitFor([&] { return Seen() > Before; }, std::chrono::seconds(2));
            },
            std::chrono::seconds(60)))
      throw std::runtime_error("the user's keyboard never reached the focused window");
  }
  for (const std::string& Chord : Chords) {
    std::vector<guint32> Syms;
    std::stringstream In(Chord);
    for (std::string Name; std::getline(In, Name, '+');) {
      xkb_keysym_t Sym = xkb_keysym_from_name(Name.c_str(), XKB_KEYSYM_NO_FLAGS);
      // All names are resolved before the first press, so an unknown one throws without leaving a
      // key of this chord held down.
      if (Sym == XKB_KEY_NoSymbol) throw std::runtime_error("no keysym named " + Name);
      Syms.push_back(Sym);
    }
    // Taken before the first press, so a redraw caused by any part of the chord counts. If none
    // follows, the wait below ends after three seconds and the next chord is sent anyway.
    std::size_t Drawn = Commits(WatchLog);
    for (guint32 Sym : Syms) Key(Sym, true);
    // Released in reverse: "Control_L+a" gives Control down, a down, a up, Control up, so the
    // modifier covers the whole key press.
    for (auto It = Syms.rbegin(); It != Syms.rend(); ++It) Key(*It, false);
    // A dialog may change what the next key does only once it has handled
    // this one (the consent switch makes Share sensitive): wait until the
    // window has drawn again, which a key that closes it never makes it do.
    WaitFor([&] { return Commits(WatchLog) > Drawn; }, std::chrono::seconds(3));
  }
}

// The window counts as ready once its text file exists. It uses the session's display and folder,
// so the session has to outlive the recorder.
TextRecorder::TextRecorder(const GnomeSession& Session) {
  LogPath = Session.Folder() + "/textrec.log";
  TextPath = Session.Folder() + "/textrec.txt";
  Pid = StartProcess(QUORVANE_TEXTREC_PATH, {"-o", LogPath, "-s", TextPath}, Session.Env(),
                     Session.Folder() + "/textrec.err");
  if (!WaitFor([&] { return std::filesystem::exists(TextPath); }, std::chrono::seconds(60)))
    throw std::runtime_error("the text window did not start: " + ReadWholeFile(Session.Folder() + "/textrec.err"));
}

TextRecorder::~TextRecorder() { StopProcess(Pid); }

// The file is read anew on each call, so the result is the text as last written.
std::string TextRecorder::Text() const { return ReadWholeFile(TextPath); }
std::string TextRecorder::Log() const { return ReadWholeFile(LogPath); }

// The whole text must be equal, so a missing, doubled or extra character makes the wait run into
// its timeout and return false.
bool TextRecorder::WaitText(const std::string& Expected, std::chrono::milliseconds Timeout) const {
  return WaitFor([&] { return Text() == Expected; }, Timeout);
}
