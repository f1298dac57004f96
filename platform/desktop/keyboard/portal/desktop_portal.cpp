// Key injector for desktops that need no setup (GNOME, Plasma): a session of
// the desktop portal's remote desktop (org.freedesktop.portal.RemoteDesktop)
// with a keyboard, which the desktop lets us use once the user allows it.
// Keys go out as keysyms, which the compositor maps to keys of the user's
// layout. A compositor drops a keysym its layout lacks without a word, so the
// layout is read here from the seat's wl_keyboard and only keys of it are
// offered to the policy: a character the layout lacks gives the sender's
// box. It cannot bind keys.
//
// The compositor finds the key for a keysym by looking through its keymap in
// key code order, each key's levels in turn (mutter does, and reports that
// the keysym was not found otherwise), and adds the modifiers of the level it
// found. A key whose plain keysym is found first elsewhere (de's dead
// circumflex key: the same keysym is on an earlier key's third level) goes by
// its key code instead, so the key the policy chose is the key pressed, with
// the modifiers the policy holds.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop/keyboard/desktop_key_injector.h"
#include "platform/desktop/keyboard/virtual_keyboard/desktop_wayland_seat.h"
#include "platform/msgbox/msgbox.h"
#include "platform/runtime/runtime.h"

#include "platform/desktop/glib/desktop_gio.h"
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace {

constexpr const char* PortalName = "org.freedesktop.portal.Desktop";
constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* RemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr guint32 KeyboardDevice = 1;
// A portal call that only sets something up answers at once; one that does
// not answer in this long is taken as a portal that hangs.
constexpr int CallTimeoutMs = 10000;
// How long after the session starts the compositor may take to show the
// seat's keyboard, where the session's keyboard is the first one.
constexpr std::chrono::seconds KeyboardWait{5};

std::string ErrorText(GError* E) {
  std::string Text = E ? E->message : "unknown error";
  if (E) g_error_free(E);
  return Text;
}

// Where the portal's restore token is kept between runs: it lets the next
// run start its session without asking the user again.
std::string TokenPath() { return std::string(g_get_user_state_dir()) + "/quorvane/remote-desktop-token"; }

std::string LoadToken() {
  gchar* Text = nullptr;
  if (!g_file_get_contents(TokenPath().c_str(), &Text, nullptr, nullptr)) return {};
  std::string Token = Text;
  g_free(Text);
  return Token;
}

// The token lets anyone holding it type into the session without asking:
// readable by the user alone, written whole.
void SaveToken(const std::string& Token) {
  std::string Path = TokenPath();
  gchar* Dir = g_path_get_dirname(Path.c_str());
  g_mkdir_with_parents(Dir, 0700);
  g_free(Dir);
  GError* E = nullptr;
  if (!g_file_set_contents_full(Path.c_str(), Token.c_str(), static_cast<gssize>(Token.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &E))
    PlatformNotice("cannot keep the remote desktop permission for the next start: " + ErrorText(E));
}

// For each key of Layout, whether the compositor finds it by its plain
// keysym: that keysym is on no earlier key and on no other level of it.
std::vector<bool> KeysFoundBySym(xkb_keymap* Map, const KeyLayout& Layout) {
  std::map<Keysym, std::pair<xkb_keycode_t, xkb_level_index_t>> First;
  for (xkb_keycode_t Code = xkb_keymap_min_keycode(Map); Code <= xkb_keymap_max_keycode(Map); ++Code) {
    if (xkb_keymap_num_layouts_for_key(Map, Code) == 0) continue;
    for (xkb_level_index_t L = 0; L < xkb_keymap_num_levels_for_key(Map, Code, 0); ++L) {
      const xkb_keysym_t* Syms = nullptr;
      int N = xkb_keymap_key_get_syms_by_level(Map, Code, 0, L, &Syms);
      for (int i = 0; i < N; ++i) First.emplace(Syms[i], std::make_pair(Code, L));
    }
  }
  std::vector<bool> Found(Layout.Keys.size());
  for (std::size_t i = 0; i < Layout.Keys.size(); ++i) {
    Keysym Plain = Layout.Keys[i].Levels[0];
    auto It = First.find(Plain);
    Found[i] = Plain != NoKeysym && It != First.end() &&
               It->second == std::make_pair(static_cast<xkb_keycode_t>(Layout.MinCode + i), xkb_level_index_t{0});
  }
  return Found;
}

// What the user is told when the session is lost, once per process.
void TellLost(const std::string& Why) {
  static bool Told = false;
  if (std::exchange(Told, true)) return;
  std::string Text = "keys are no longer typed: the remote desktop session of the desktop portal ended (" + Why +
                     "); start Quorvane again to type";
  PlatformNotice(Text);
  // Not on the typing thread: it holds the keyboard while it types, and the
  // box would hold it until the user answers.
  std::thread([Text] { MessageBoxA(0, Utf8ToCp1252(Text).c_str(), "Quorvane", MB_OK | MB_ICONERROR); }).detach();
}

class PortalSession {
 public:
  ~PortalSession() {
    if (Bus) {
      // "closed" comes through the main context, after this object is gone.
      g_signal_handlers_disconnect_by_data(Bus, this);
      for (guint Id : Subscriptions) g_dbus_connection_signal_unsubscribe(Bus, Id);
      Drain();  // frees the subscriptions' data
      if (!Session.empty() && !Gone)
        g_dbus_connection_call_sync(Bus, PortalName, Session.c_str(), "org.freedesktop.portal.Session", "Close",
                                    nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
      g_dbus_connection_close_sync(Bus, nullptr, nullptr);
      g_object_unref(Bus);
    }
    if (Ctx) g_main_context_unref(Ctx);
  }

  // Connects, asks the user and starts the session; false with the reason.
  bool Open(std::string* Why) {
    GError* E = nullptr;
    gchar* Address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &E);
    if (!Address) return Fail(Why, "no session bus: " + ErrorText(E));
    // A connection of our own: the portal ends the session with it. Made
    // with Ctx as the thread's default, so that its "closed" comes there,
    // handled by whichever thread types.
    Ctx = g_main_context_new();
    g_main_context_push_thread_default(Ctx);
    Bus = g_dbus_connection_new_for_address_sync(
        Address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &E);
    g_main_context_pop_thread_default(Ctx);
    g_free(Address);
    if (!Bus) return Fail(Why, "cannot connect to the session bus: " + ErrorText(E));
    g_signal_connect(Bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer Self) {
                       static_cast<PortalSession*>(Self)->Lose("the session bus closed");
                     }),
                     this);
    Watch("org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", PortalName,
          [](PortalSession& S, GVariant* Args) {
            const gchar *Name, *Old, *New;
            g_variant_get(Args, "(&s&s&s)", &Name, &Old, &New);
            if (!*New) S.Lose("the portal left the session bus");
          });

    GVariant* Version = Property("version", &E);
    if (!Version)
      return Fail(Why, "the desktop portal offers no remote desktop (" + std::string(RemoteDesktop) +
                           "): " + ErrorText(E));
    guint32 PortalVersion = g_variant_get_uint32(Version);
    g_variant_unref(Version);
    GVariant* Types = Property("AvailableDeviceTypes", &E);
    if (!Types) return Fail(Why, "the desktop portal's remote desktop answers no device types: " + ErrorText(E));
    guint32 Available = g_variant_get_uint32(Types);
    g_variant_unref(Types);
    if (!(Available & KeyboardDevice)) return Fail(Why, "the desktop portal's remote desktop offers no keyboard");

    std::string Problem;
    GVariant* Created = Request(
        "CreateSession",
        [&](const char* Token) {
          GVariantBuilder B;
          g_variant_builder_init(&B, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&B, "{sv}", "handle_token", g_variant_new_string(Token));
          g_variant_builder_add(&B, "{sv}", "session_handle_token", g_variant_new_string("quorvane"));
          return g_variant_new("(a{sv})", &B);
        },
        false, &Problem);
    if (!Created) return Fail(Why, "the desktop portal could not make a remote desktop session: " + Problem);
    const gchar* Handle = nullptr;
    if (g_variant_lookup(Created, "session_handle", "&s", &Handle)) Session = Handle;
    g_variant_unref(Created);
    if (Session.empty()) return Fail(Why, "the desktop portal's remote desktop session has no handle");
    Watch("org.freedesktop.portal.Session", "Closed", Session.c_str(), nullptr,
          [](PortalSession& S, GVariant*) { S.Lose("the desktop closed it"); });

    // Version 2 keeps the user's permission for later runs through a token.
    bool Persist = PortalVersion >= 2;
    std::string OldToken = Persist ? LoadToken() : std::string();
    GVariant* Selected = Request(
        "SelectDevices",
        [&](const char* Token) {
          GVariantBuilder B;
          g_variant_builder_init(&B, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&B, "{sv}", "handle_token", g_variant_new_string(Token));
          g_variant_builder_add(&B, "{sv}", "types", g_variant_new_uint32(KeyboardDevice));
          if (Persist) {
            g_variant_builder_add(&B, "{sv}", "persist_mode", g_variant_new_uint32(2));
            if (!OldToken.empty())
              g_variant_builder_add(&B, "{sv}", "restore_token", g_variant_new_string(OldToken.c_str()));
          }
          return g_variant_new("(oa{sv})", Session.c_str(), &B);
        },
        false, &Problem);
    if (!Selected) return Fail(Why, "the desktop portal could not give the session a keyboard: " + Problem);
    g_variant_unref(Selected);

    // The desktop asks the user now; however long that takes is theirs.
    GVariant* Started = Request(
        "Start",
        [&](const char* Token) {
          GVariantBuilder B;
          g_variant_builder_init(&B, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&B, "{sv}", "handle_token", g_variant_new_string(Token));
          return g_variant_new("(osa{sv})", Session.c_str(), "", &B);
        },
        true, &Problem);
    if (!Started) return Fail(Why, Problem);
    guint32 Devices = 0;
    g_variant_lookup(Started, "devices", "u", &Devices);
    const gchar* NewToken = nullptr;
    if (Persist && g_variant_lookup(Started, "restore_token", "&s", &NewToken) && *NewToken) SaveToken(NewToken);
    g_variant_unref(Started);
    if (!(Devices & KeyboardDevice)) return Fail(Why, "the desktop allowed remote access without the keyboard");
    return true;
  }

  // Sends one key event, by keysym or by evdev key code; false once the
  // session is lost.
  bool Key(Keysym Sym, bool Pressed) { return Notify("NotifyKeyboardKeysym", static_cast<gint32>(Sym), Pressed); }
  bool KeyCode(unsigned Code, bool Pressed) {
    return Notify("NotifyKeyboardKeycode", static_cast<gint32>(Code), Pressed);
  }

  bool Notify(const char* Method, gint32 Key, bool Pressed) {
    Drain();
    if (Gone) return false;
    GVariantBuilder B;
    g_variant_builder_init(&B, G_VARIANT_TYPE_VARDICT);
    GError* E = nullptr;
    GVariant* R = g_dbus_connection_call_sync(
        Bus, PortalName, PortalPath, RemoteDesktop, Method,
        g_variant_new("(oa{sv}iu)", Session.c_str(), &B, Key, Pressed ? 1u : 0u), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, CallTimeoutMs, nullptr, &E);
    if (!R) {
      Lose(ErrorText(E));
      return false;
    }
    g_variant_unref(R);
    return true;
  }

  bool Lost() {
    Drain();
    return Gone;
  }

 private:
  using SignalAction = void (*)(PortalSession&, GVariant*);
  struct Subscription {
    PortalSession* Self;
    SignalAction Action;
  };

  static bool Fail(std::string* Why, const std::string& Text) {
    if (Why) *Why = Text;
    return false;
  }

  void Lose(const std::string& Why) {
    if (std::exchange(Gone, true)) return;
    GoneWhy = Why;
  }

  // Signals are delivered to Ctx, which only this object iterates.
  void Watch(const char* Interface, const char* Member, const char* Path, const char* Arg0, SignalAction Action) {
    g_main_context_push_thread_default(Ctx);
    Subscriptions.push_back(g_dbus_connection_signal_subscribe(
        Bus, nullptr, Interface, Member, Path, Arg0, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* Args, gpointer Data) {
          auto* S = static_cast<Subscription*>(Data);
          S->Action(*S->Self, Args);
        },
        new Subscription{this, Action}, [](gpointer Data) { delete static_cast<Subscription*>(Data); }));
    g_main_context_pop_thread_default(Ctx);
  }

  void Drain() {
    while (g_main_context_iteration(Ctx, FALSE)) {
    }
  }

  GVariant* Property(const char* Name, GError** E) {
    GVariant* R = g_dbus_connection_call_sync(Bus, PortalName, PortalPath, "org.freedesktop.DBus.Properties", "Get",
                                              g_variant_new("(ss)", RemoteDesktop, Name), G_VARIANT_TYPE("(v)"),
                                              G_DBUS_CALL_FLAGS_NONE, CallTimeoutMs, nullptr, E);
    if (!R) return nullptr;
    GVariant* Value = nullptr;
    g_variant_get(R, "(v)", &Value);
    g_variant_unref(R);
    if (!g_variant_is_of_type(Value, G_VARIANT_TYPE_UINT32)) {
      g_variant_unref(Value);
      g_set_error(E, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "%s is not a number", Name);
      return nullptr;
    }
    return Value;
  }

  // Calls a portal method that answers through a Request object and waits
  // for that answer: its results, or null with the reason. Interactive calls
  // wait as long as the user takes, unless the portal goes away.
  template <typename MakeArgs>
  GVariant* Request(const char* Method, MakeArgs Args, bool Interactive, std::string* Problem) {
    std::string Token = "quorvane" + std::to_string(++Requests);
    std::string Sender = g_dbus_connection_get_unique_name(Bus) + 1;
    std::replace(Sender.begin(), Sender.end(), '.', '_');
    std::string Path = std::string(PortalPath) + "/request/" + Sender + "/" + Token;
    struct Answer {
      bool Done = false;
      guint32 Code = 2;
      GVariant* Results = nullptr;
    } A;
    // Subscribed before the call, so an answer that comes at once is not
    // missed.
    g_main_context_push_thread_default(Ctx);
    guint Id = g_dbus_connection_signal_subscribe(
        Bus, PortalName, "org.freedesktop.portal.Request", "Response", Path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* P, gpointer Data) {
          auto* A = static_cast<Answer*>(Data);
          if (A->Done || !g_variant_is_of_type(P, G_VARIANT_TYPE("(ua{sv})"))) return;
          A->Done = true;
          g_variant_get(P, "(u@a{sv})", &A->Code, &A->Results);
        },
        &A, nullptr);
    g_main_context_pop_thread_default(Ctx);
    GError* E = nullptr;
    GVariant* R = g_dbus_connection_call_sync(Bus, PortalName, PortalPath, RemoteDesktop, Method, Args(Token.c_str()),
                                              G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, CallTimeoutMs, nullptr, &E);
    if (!R) {
      g_dbus_connection_signal_unsubscribe(Bus, Id);
      *Problem = ErrorText(E);
      return nullptr;
    }
    g_variant_unref(R);
    GSource* Timer = nullptr;
    bool TimedOut = false;
    if (!Interactive) {
      Timer = g_timeout_source_new(CallTimeoutMs);
      g_source_set_callback(
          Timer, [](gpointer Flag) { return *static_cast<bool*>(Flag) = true, G_SOURCE_REMOVE; }, &TimedOut, nullptr);
      g_source_attach(Timer, Ctx);
    }
    while (!A.Done && !Gone && !TimedOut) g_main_context_iteration(Ctx, TRUE);
    if (Timer) {
      g_source_destroy(Timer);
      g_source_unref(Timer);
    }
    g_dbus_connection_signal_unsubscribe(Bus, Id);
    Drain();  // lets the subscription's data go before A does
    if (!A.Done) {
      *Problem = Gone ? GoneWhy : "the portal did not answer";
      return nullptr;
    }
    if (A.Code == 0) return A.Results;
    if (A.Results) g_variant_unref(A.Results);
    *Problem = A.Code == 1 ? "the user did not allow Quorvane to type through the desktop's remote desktop"
                           : "the desktop could not start the remote desktop session";
    return nullptr;
  }

  GDBusConnection* Bus = nullptr;
  GMainContext* Ctx = nullptr;
  std::vector<guint> Subscriptions;
  std::string Session;
  unsigned Requests = 0;
  bool Gone = false;
  std::string GoneWhy;

 public:
  const std::string& LostWhy() const { return GoneWhy; }
};

class PortalKeyInjector final : public KeyInjector {
 public:
  PortalKeyInjector(std::unique_ptr<WaylandSeat> S, std::unique_ptr<PortalSession> P)
      : Seat(std::move(S)), Portal(std::move(P)) {}

  ~PortalKeyInjector() override {
    // Nothing may stay down once the session is gone.
    while (!Down.empty()) Release(Down.back());
  }

  bool Refresh(KeyLayout& Layout) override {
    Seat->Pump();
    if (Described && Serial == Seat->KeymapSerial()) return false;
    Serial = Seat->KeymapSerial();
    Described = true;
    if (xkb_keymap* Map = Seat->Keymap()) {
      WaylandSeat::DescribeLayout(Map, false, Layout);
      BySym = KeysFoundBySym(Map, Layout);
    } else {
      Layout = KeyLayout{};
      BySym.clear();
    }
    Current = Layout;
    return true;
  }

  int BindableLevels() const override { return 2; }
  void Bind(unsigned, std::span<const Keysym>) override {}

  void Press(unsigned Code) override {
    if (!Current.At(Code)) return;
    if (Send(Code, true)) Down.push_back(Code);
  }

  void Release(unsigned Code) override {
    auto It = std::find(Down.begin(), Down.end(), Code);
    if (It == Down.end()) return;  // never pressed here
    Down.erase(It);
    Send(Code, false);
  }

  void Flush() override {}
  std::optional<bool> ModifierDown(KeyModifier) override { return std::nullopt; }
  std::optional<Toggles> ReadToggles() override { return std::nullopt; }

 private:
  bool Send(unsigned Code, bool Pressed) {
    std::size_t i = Code - Current.MinCode;
    bool Sent = i < BySym.size() && BySym[i] ? Portal->Key(Current.Keys[i].Levels[0], Pressed)
                                              : Portal->KeyCode(Code - 8, Pressed);  // evdev numbering
    if (Sent) return true;
    Down.clear();  // the compositor lets go of a lost session's keys
    TellLost(Portal->LostWhy());
    return false;
  }

  std::unique_ptr<WaylandSeat> Seat;
  std::unique_ptr<PortalSession> Portal;
  KeyLayout Current;
  std::vector<bool> BySym;  // per key of Current: sent by keysym, else by key code
  unsigned Serial = 0;
  bool Described = false;
  std::vector<unsigned> Down;  // codes held, in press order
};

// Where the session's keyboard is the seat's first (a desktop with no
// keyboard attached), the compositor announces the keyboard, and with it the
// layout, only once the session has started: wait for it, as the layout
// decides what can be typed.
void WaitForSeatKeyboard(WaylandSeat& Seat) {
  auto Deadline = std::chrono::steady_clock::now() + KeyboardWait;
  while (!Seat.KeymapFromCompositor() && !Seat.Broken() && std::chrono::steady_clock::now() < Deadline) {
    pollfd P{wl_display_get_fd(Seat.Display()), POLLIN, 0};
    poll(&P, 1, 100);
    Seat.Pump();
  }
}

}  // namespace

std::unique_ptr<KeyInjector> OpenPortalKeyInjector(std::string* Why) {
  std::unique_ptr<WaylandSeat> Seat = WaylandSeat::Connect();
  if (!Seat) {
    if (Why) *Why = "cannot read the keyboard layout from the Wayland compositor";
    return nullptr;
  }
  auto Portal = std::make_unique<PortalSession>();
  if (!Portal->Open(Why)) return nullptr;
  WaitForSeatKeyboard(*Seat);
  return std::make_unique<PortalKeyInjector>(std::move(Seat), std::move(Portal));
}
