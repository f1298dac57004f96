// The StatusNotifierItem tray of the desktop back end on its own, seen by a
// watcher and host of the test's own on a private session bus: the shell
// calls of a window of the test's own, the mouse messages that window gets
// for a host's requests, and the menu the host reads, taken from the Popup
// call the window makes on a right click.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/classes/menu_backend.h"
#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/kernel/kernel.h"
#include "platform/messages/messages.h"
#include "platform/resources/resources.h"
#include "platform/shell/shell.h"
#include "tests/support/session_bus/sni_bus.h"
#include "tests/support/x11/x11_harness.h"

#include <gio/gio.h>

namespace {

constexpr UINT CallbackMessage = WM_USER + 7;

// What the window was told, and the menu it pops up on a right click.
struct WindowLog {
  std::mutex Lock;
  std::vector<LPARAM> Mouse;  // callback messages' mouse messages, in order
  std::vector<UINT> Chosen;   // what each Popup call returned
  bool PopsUpMenu = false;
  std::vector<BackendMenuItem> Menu;

  std::vector<LPARAM> TakeMouse() {
    std::lock_guard G(Lock);
    return std::exchange(Mouse, {});
  }
  std::vector<UINT> TakeChosen() {
    std::lock_guard G(Lock);
    return std::exchange(Chosen, {});
  }
  void SetMenu(std::vector<BackendMenuItem> Items) {
    std::lock_guard G(Lock);
    PopsUpMenu = true;
    Menu = std::move(Items);
  }
};

WindowLog& Log() {
  static WindowLog L;
  return L;
}

LRESULT TestWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg != CallbackMessage) return DefWindowProcA(Wnd, Msg, WParam, LParam);
  std::vector<BackendMenuItem> Menu;
  bool PopUp;
  {
    std::lock_guard G(Log().Lock);
    Log().Mouse.push_back(LParam);
    PopUp = Log().PopsUpMenu && LParam == WM_RBUTTONUP;
    Menu = Log().Menu;
  }
  if (PopUp) {
    UINT Chosen = BackendPopupMenu(Wnd, Menu, 0, 0);
    std::lock_guard G(Log().Lock);
    Log().Chosen.push_back(Chosen);
  }
  return 0;
}

BackendMenuItem Entry(const std::string& Caption, UINT Command, bool Enabled = true) {
  BackendMenuItem E;
  E.Caption = Caption;
  E.Command = Command;
  E.Enabled = Enabled;
  E.Separator = Caption == "-";
  return E;
}

class sni_back_end : public ::testing::Test {
 protected:
  // One display, bus and GUI thread for the whole process: the back end
  // chooses its tray once.
  static void SetUpTestSuite() {
    X = new PrivateXvfb;
    Bus = new PrivateSessionBus;
    Watcher = new TestWatcher(Bus->Address());
    Host = new TestHost(Bus->Address());
    setenv("DISPLAY", X->Name().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", Bus->Address().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    std::mutex M;
    std::condition_variable Cv;
    bool Ready = false;
    Gui = new std::thread([&] {
      std::string Error;
      bool Started = DesktopGuiStart(&Error);
      WNDCLASSA Class{};
      Class.lpfnWndProc = TestWndProc;
      Class.lpszClassName = "SniTestWindow";
      RegisterClassA(&Class);
      HWND W = Started ? CreateWindowExA(0, "SniTestWindow", "", WS_POPUP, 0, 0, 0, 0, 0, 0, 0, nullptr) : 0;
      {
        std::lock_guard G(M);
        Wnd = W;
        GuiThread = GetCurrentThreadId();
        Ready = true;
      }
      Cv.notify_all();
      MSG Msg;
      while (W && GetMessageA(&Msg, 0, 0, 0) > 0) DispatchMessageA(&Msg);
    });
    std::unique_lock L(M);
    Cv.wait(L, [&] { return Ready; });
  }
  static void TearDownTestSuite() {
    PostThreadMessageA(GuiThread, WM_QUIT, 0, 0);
    Gui->join();
    delete Gui;
    delete Host;
    delete Watcher;
    delete Bus;
    delete X;
  }

  static BOOL Notify(DWORD Message, UINT Id, UINT Flags, const std::string& Tip = "", HICON Icon = 0) {
    NOTIFYICONDATAA D{};
    D.cbSize = sizeof D;
    D.hWnd = Wnd;
    D.uID = Id;
    D.uFlags = Flags;
    D.uCallbackMessage = CallbackMessage;
    D.hIcon = Icon;
    std::strncpy(D.szTip, Tip.c_str(), sizeof D.szTip - 1);
    return Shell_NotifyIconA(Message, &D);
  }

  // The item of icon Id, added with a tip once.
  static SniAddress Item(UINT Id) {
    static std::map<UINT, SniAddress> Added;
    if (!Added.count(Id)) {
      size_t Before = Watcher->Registered().size();
      EXPECT_TRUE(Notify(NIM_ADD, Id, NIF_MESSAGE | NIF_ICON | NIF_TIP, "Primeiro", LoadIconA(0, "MAINICON")));
      EXPECT_TRUE(WaitFor([&] { return Watcher->Registered().size() > Before; }));
      Added[Id] = Watcher->Registered().back();
    }
    return Added[Id];
  }

  static std::string TipOf(const SniAddress& I) {
    GVariant* T = Host->ItemProperty(I, "ToolTip");
    const char* Title = nullptr;
    g_variant_get_child(T, 2, "&s", &Title);
    std::string S = Title;
    g_variant_unref(T);
    return S;
  }

  static PrivateXvfb* X;
  static PrivateSessionBus* Bus;
  static TestWatcher* Watcher;
  static TestHost* Host;
  static std::thread* Gui;
  static DWORD GuiThread;
  static HWND Wnd;
};

PrivateXvfb* sni_back_end::X;
PrivateSessionBus* sni_back_end::Bus;
TestWatcher* sni_back_end::Watcher;
TestHost* sni_back_end::Host;
std::thread* sni_back_end::Gui;
DWORD sni_back_end::GuiThread;
HWND sni_back_end::Wnd;

struct SignalCounter {
  SignalCounter(GDBusConnection* C, const SniAddress& I, const char* Member) : C(C) {
    Id = g_dbus_connection_signal_subscribe(
        C, nullptr, "org.kde.StatusNotifierItem", Member, I.Path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer D) {
          ++*static_cast<std::atomic<int>*>(D);
        },
        &Count, nullptr);
  }
  ~SignalCounter() { g_dbus_connection_signal_unsubscribe(C, Id); }
  GDBusConnection* C;
  guint Id = 0;
  std::atomic<int> Count{0};
};

TEST_F(sni_back_end, TipAndIconChangesAreSignalledToTheHost) {
  ASSERT_NE(Wnd, 0u) << "no GUI on " << X->Name();
  SniAddress I = Item(1);
  EXPECT_EQ(TipOf(I), "Primeiro");
  // The signals arrive on a connection of their own, dispatched by the GUI
  // thread's loop (the default context of this process).
  auto* C = g_dbus_connection_new_for_address_sync(
      Bus->Address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_TRUE(C);
  {
    SignalCounter Tips(C, I, "NewToolTip"), Icons(C, I, "NewIcon");
    // The subscriptions are in place once the bus has answered a call made
    // after them on the same connection.
    g_variant_unref(g_dbus_connection_call_sync(C, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    ASSERT_TRUE(Notify(NIM_MODIFY, 1, NIF_TIP, "Segundo"));
    EXPECT_TRUE(WaitFor([&] { return Tips.Count == 1; }));
    EXPECT_EQ(TipOf(I), "Segundo");
    EXPECT_EQ(Icons.Count, 0);
    ASSERT_TRUE(Notify(NIM_MODIFY, 1, NIF_ICON, "", LoadIconA(0, "MAINICON")));
    EXPECT_TRUE(WaitFor([&] { return Icons.Count == 1; }));
    EXPECT_EQ(Tips.Count, 1);
  }
  g_dbus_connection_close_sync(C, nullptr, nullptr);
  g_object_unref(C);
}

TEST_F(sni_back_end, HostRequestsReachTheWindowAsMouseMessages) {
  SniAddress I = Item(1);
  Log().TakeMouse();
  // Posted in order: what the first two did, if anything, comes before the
  // double click of Activate.
  Host->CallItem(I, "SecondaryActivate", 1, 2);
  Host->Scroll(I, -120, "horizontal");
  Host->CallItem(I, "Activate", 1, 2);
  std::vector<LPARAM> Got;
  WaitFor([&] {
    auto More = Log().TakeMouse();
    Got.insert(Got.end(), More.begin(), More.end());
    return Got.size() >= 4;
  });
  EXPECT_EQ(Got, (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
  Host->CallItem(I, "ContextMenu", 3, 4);
  Got.clear();
  WaitFor([&] {
    auto More = Log().TakeMouse();
    Got.insert(Got.end(), More.begin(), More.end());
    return Got.size() >= 2;
  });
  EXPECT_EQ(Got, (std::vector<LPARAM>{WM_RBUTTONDOWN, WM_RBUTTONUP}));
  // The window reads the pointer while it handles them: where the host
  // says the click was.
  POINT P{0, 0};
  ASSERT_TRUE(GetCursorPos(&P));
  EXPECT_EQ(P.x, 3);
  EXPECT_EQ(P.y, 4);
}

TEST_F(sni_back_end, HostShowsTheMenuThePopupCallNamesAndAClickIsItsChoice) {
  SniAddress I = Item(1);
  BackendMenuItem Sub = Entry("&Mais", 0);
  Sub.Items = {Entry("Dentro", 13)};
  Log().SetMenu({Entry("&Um", 11), Entry("-", 0), Entry("Dois", 12, false), Sub});
  Log().TakeChosen();

  auto Menu = Host->Menu(I);
  ASSERT_EQ(Menu.size(), 4u);
  EXPECT_EQ(Menu[0].Label, "_Um");
  EXPECT_EQ(Menu[1].Type, "separator");
  EXPECT_EQ(Menu[2].Label, "Dois");
  EXPECT_FALSE(Menu[2].Enabled);
  ASSERT_EQ(Menu[3].Children.size(), 1u);
  EXPECT_EQ(Menu[3].Children[0].Label, "Dentro");
  // Taking the menu chose nothing.
  for (UINT C : Log().TakeChosen()) EXPECT_EQ(C, 0u);

  // A click asks the window again and returns that entry from its Popup
  // call; a disabled entry is no choice.
  Host->Click(I, Menu[0].Id);
  Host->Click(I, Menu[2].Id);
  Host->Click(I, Menu[3].Children[0].Id);
  std::vector<UINT> Chosen;
  WaitFor([&] {
    auto More = Log().TakeChosen();
    Chosen.insert(Chosen.end(), More.begin(), More.end());
    return std::count_if(Chosen.begin(), Chosen.end(), [](UINT C) { return C != 0; }) >= 2;
  });
  Chosen.erase(std::remove(Chosen.begin(), Chosen.end(), 0u), Chosen.end());
  EXPECT_EQ(Chosen, (std::vector<UINT>{11, 13}));

  // What the window pops up now is what the host shows next.
  Log().SetMenu({Entry("Outro", 21)});
  Menu = Host->Menu(I);
  ASSERT_EQ(Menu.size(), 1u);
  EXPECT_EQ(Menu[0].Label, "Outro");
  // A window that pops up nothing leaves the host an empty menu.
  {
    std::lock_guard G(Log().Lock);
    Log().PopsUpMenu = false;
  }
  Menu = Host->Menu(I);
  EXPECT_TRUE(std::none_of(Menu.begin(), Menu.end(), [](const HostMenuEntry& E) { return E.Visible; }));
  // And is asked again the next time.
  Log().SetMenu({Entry("De novo", 31)});
  Menu = Host->Menu(I);
  ASSERT_EQ(Menu.size(), 1u);
  EXPECT_EQ(Menu[0].Label, "De novo");
}

TEST_F(sni_back_end, FurtherIconsAreRegisteredByPathAndDeletedIconsLeaveTheBus) {
  SniAddress First = Item(1);
  SniAddress Second = Item(2);
  EXPECT_EQ(Second.Path, "/StatusNotifierItem/2");
  EXPECT_EQ(Second.Name.rfind(":", 0), 0u) << "registered by the connection's own name: " << Second.Name;
  EXPECT_EQ(Host->StringProperty(Second, "Menu"), "/MenuBar/2");
  EXPECT_EQ(TipOf(Second), "Primeiro");

  ASSERT_TRUE(Notify(NIM_DELETE, 2, 0));
  EXPECT_THROW(Host->StringProperty(Second, "Title"), std::runtime_error);
  EXPECT_TRUE(Host->HasOwner(First.Name));
  ASSERT_TRUE(Notify(NIM_DELETE, 1, 0));
  EXPECT_TRUE(WaitFor([&] { return !Host->HasOwner(First.Name); }));
  EXPECT_FALSE(Notify(NIM_MODIFY, 1, NIF_TIP, "x"));
}

}  // namespace
