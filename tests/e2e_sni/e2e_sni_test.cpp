// The real quorvane binary on a private session bus and X server, seen by a
// StatusNotifierWatcher and host of the test's own, as a panel sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "tests/support/session_bus/sni_bus.h"
#include "tests/support/x11/x11_harness.h"

#include <gio/gio.h>
// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace {

const std::string Tip = "Quorvane - Driver para leitores seriais";
const std::string Bin = QUORVANE_BIN_DIR;

class sni_tray_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      Screen = std::make_unique<PrivateXvfb>();
      Bus = std::make_unique<PrivateSessionBus>();
      Host = std::make_unique<TestHost>(Bus->Address());
    } catch (const std::exception& E) {
      FAIL() << "cannot set up the session: " << E.what();
    }
    Dir = MakeTestDir("sni");
  }
  void TearDown() override {
    StopProcess(Program);
    Watcher.reset();
    Host.reset();
    Bus.reset();
    Screen.reset();
    std::error_code Ignored;
    std::filesystem::remove_all(Dir, Ignored);
  }

  void StartWatcher() { Watcher = std::make_unique<TestWatcher>(Bus->Address()); }

  void StartProgram(std::map<std::string, std::string> Extra = {}) {
    std::map<std::string, std::string> Env = Screen->Env();
    for (const auto& [K, V] : Bus->Env()) Env[K] = V;
    Env["XDG_CONFIG_HOME"] = Dir + "/config";
    Env["HOME"] = Dir;
    // No user bus socket here: the bus is the one named above.
    Env["XDG_RUNTIME_DIR"] = Dir;
    Env["SERLIB_COM1"] = Port.SlaveName();
    for (const auto& [K, V] : Extra) Env[K] = V;
    Program = StartProcess(Bin + "/quorvane", {}, Env, Dir + "/program.log");
  }

  std::string Log() const {
    std::ifstream In(Dir + "/program.log");
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
  }
  // The program's lines about where its icon went.
  std::vector<std::string> TrayLines() const {
    std::vector<std::string> Lines;
    std::istringstream In(Log());
    for (std::string L; std::getline(In, L);)
      if (L.rfind("quorvane: tray icon: ", 0) == 0) Lines.push_back(L);
    return Lines;
  }
  void WaitTrayLines(size_t N) {
    ASSERT_TRUE(WaitFor([&] { return TrayLines().size() >= N; })) << "program said: " << Log();
  }

  // The N-th registration the watcher has had (1-based).
  SniAddress WaitItem(size_t N = 1) {
    if (!WaitFor([&] { return Watcher->Registered().size() >= N; })) {
      ADD_FAILURE() << "no registration " << N << "; program said: " << Log();
      return {};
    }
    return Watcher->Registered()[N - 1];
  }

  size_t Dialogs() const { return Screen->FindWindows("Configurar").size(); }
  void WaitDialogs(size_t N) {
    ASSERT_TRUE(WaitFor([&] { return Dialogs() == N; }))
        << "expected " << N << " dialogs, have " << Dialogs() << "; program said: " << Log();
  }

  // Top-left corners of the popup menus on the screen (viewable
  // override-redirect top-level windows).
  std::vector<std::pair<int, int>> MenuCorners() const {
    std::vector<std::pair<int, int>> Found;
    Display* Dpy = XOpenDisplay(Screen->Name().c_str());
    if (!Dpy) return Found;
    Window Root, Parent, *Children = nullptr;
    unsigned Count = 0;
    if (XQueryTree(Dpy, DefaultRootWindow(Dpy), &Root, &Parent, &Children, &Count)) {
      for (unsigned I = 0; I < Count; ++I) {
        XWindowAttributes A{};
        if (XGetWindowAttributes(Dpy, Children[I], &A) && A.map_state == IsViewable && A.override_redirect &&
            A.width > 20)
          Found.emplace_back(A.x, A.y);
      }
      if (Children) XFree(Children);
    }
    XCloseDisplay(Dpy);
    return Found;
  }

  // The id of the entry labelled Label in the host's menu.
  int EntryId(const SniAddress& Item, const std::string& Label) {
    for (const auto& E : Host->Menu(Item))
      if (E.Label == Label) return E.Id;
    ADD_FAILURE() << "no entry " << Label;
    return -1;
  }

  std::unique_ptr<PrivateXvfb> Screen;
  std::unique_ptr<PrivateSessionBus> Bus;
  std::unique_ptr<TestHost> Host;
  std::unique_ptr<TestWatcher> Watcher;
  PseudoTerminal Port;
  std::string Dir;
  pid_t Program = -1;
};

TEST_F(sni_tray_e2e, RegistersWithItsTitleTipIconAndMenu) {
  StartWatcher();
  StartProgram();
  SniAddress Item = WaitItem();
  ASSERT_FALSE(Item.Name.empty());
  WaitTrayLines(1);
  EXPECT_EQ(TrayLines(),
            std::vector<std::string>{"quorvane: tray icon: StatusNotifierItem (a StatusNotifierWatcher is on the "
                                     "session bus)"});
  EXPECT_EQ(Item.Name.rfind("org.kde.StatusNotifierItem-", 0), 0u) << Item.Name;

  EXPECT_EQ(Host->StringProperty(Item, "Title"), "Quorvane");
  EXPECT_EQ(Host->StringProperty(Item, "Id"), "quorvane");
  EXPECT_EQ(Host->StringProperty(Item, "Category"), "ApplicationStatus");
  EXPECT_EQ(Host->StringProperty(Item, "Status"), "Active");

  GVariant* ToolTip = Host->ItemProperty(Item, "ToolTip");
  ASSERT_TRUE(g_variant_is_of_type(ToolTip, G_VARIANT_TYPE("(sa(iiay)ss)")));
  const char* TipTitle = nullptr;
  g_variant_get_child(ToolTip, 2, "&s", &TipTitle);
  EXPECT_EQ(std::string(TipTitle), Tip);
  g_variant_unref(ToolTip);

  // Every size a panel may want, each a full square of A, R, G, B bytes
  // with the icon drawn on it.
  GVariant* Pixmaps = Host->ItemProperty(Item, "IconPixmap");
  ASSERT_TRUE(g_variant_is_of_type(Pixmaps, G_VARIANT_TYPE("a(iiay)")));
  std::set<int> Sizes;
  for (gsize I = 0; I < g_variant_n_children(Pixmaps); ++I) {
    gint32 W = 0, H = 0;
    GVariant* Data = nullptr;
    g_variant_get_child(Pixmaps, I, "(ii@ay)", &W, &H, &Data);
    gsize Length = 0;
    auto* Bytes = static_cast<const guchar*>(g_variant_get_fixed_array(Data, &Length, 1));
    EXPECT_EQ(W, H);
    EXPECT_EQ(Length, gsize(W) * H * 4) << W << "x" << H;
    size_t Opaque = 0;
    for (gsize P = 0; P + 3 < Length; P += 4) Opaque += Bytes[P] == 0xFF;
    EXPECT_GT(Opaque, Length / 4 / 4) << W << "x" << H << " is mostly transparent";
    Sizes.insert(W);
    g_variant_unref(Data);
  }
  g_variant_unref(Pixmaps);
  EXPECT_EQ(Sizes, (std::set<int>{16, 22, 24, 32, 48}));

  auto Menu = Host->Menu(Item);
  ASSERT_EQ(Menu.size(), 3u);
  EXPECT_EQ(Menu[0].Label, "Configurar");
  EXPECT_EQ(Menu[0].Type, "standard");
  EXPECT_EQ(Menu[1].Type, "separator");
  EXPECT_EQ(Menu[2].Label, "Desativar");
  for (const auto& E : Menu) {
    EXPECT_TRUE(E.Enabled) << E.Label;
    EXPECT_EQ(E.ToggleType, "") << E.Label << " carries a check mark";
    EXPECT_TRUE(E.Children.empty()) << E.Label;
  }
}

// Activate is the host's primary click: the dialog opens as on a double
// click. A click on "Configurar" in the host's menu opens a second one over
// it, as the component's own menu does while a dialog is open.
TEST_F(sni_tray_e2e, ActivateAndConfigurarOpenTheDialogAndOtherButtonsDoNothing) {
  StartWatcher();
  StartProgram();
  SniAddress Item = WaitItem();
  // Handled in order: had either of these opened a dialog, the dialog of
  // Activate would be the second.
  Host->CallItem(Item, "SecondaryActivate", 5, 5);
  Host->Scroll(Item, 120, "vertical");
  Host->CallItem(Item, "Activate", 5, 5);
  WaitDialogs(1);
  EXPECT_TRUE(Screen->FindWindows("Configurar").size() == 1);

  Host->Click(Item, EntryId(Item, "Configurar"));
  WaitDialogs(2);
}

// A host that draws no menu of its own asks for it with ContextMenu: the
// component's menu opens where the host says the click was.
TEST_F(sni_tray_e2e, ContextMenuOpensTheMenuAtTheHostsPosition) {
  StartWatcher();
  StartProgram();
  SniAddress Item = WaitItem();
  Host->CallItem(Item, "ContextMenu", 300, 200);
  ASSERT_TRUE(WaitFor([&] { return !MenuCorners().empty(); })) << Log();
  EXPECT_EQ(MenuCorners(), (std::vector<std::pair<int, int>>{{300, 200}}));
}

TEST_F(sni_tray_e2e, DesativarEndsWithZeroAndTheItemLeavesTheBus) {
  StartWatcher();
  StartProgram();
  SniAddress Item = WaitItem();
  ASSERT_TRUE(Host->HasOwner(Item.Name));
  Host->Click(Item, EntryId(Item, "Desativar"));
  std::optional<int> Code = WaitExit(Program, std::chrono::seconds(15));
  EXPECT_EQ(Code, 0) << Log();
  if (Code) Program = -1;
  EXPECT_TRUE(WaitFor([&] { return !Host->HasOwner(Item.Name); }));
}

TEST_F(sni_tray_e2e, RestartedWatcherGetsTheItemAgain) {
  StartWatcher();
  StartProgram();
  SniAddress First = WaitItem();
  // The panel exits and a new one starts, with a new connection.
  Watcher.reset();
  StartWatcher();
  SniAddress Again = WaitItem();
  EXPECT_EQ(Again.Name, First.Name);
  EXPECT_EQ(Host->StringProperty(Again, "Title"), "Quorvane");
  EXPECT_EQ(Watcher->Registered().size(), 1u);
}

TEST_F(sni_tray_e2e, WatcherStartingLaterTakesTheIcon) {
  StartProgram();
  WaitTrayLines(1);
  EXPECT_EQ(TrayLines()[0],
            "quorvane: tray icon: XEmbed system tray until a StatusNotifierWatcher appears on the session bus");
  StartWatcher();
  SniAddress Item = WaitItem();
  WaitTrayLines(2);
  EXPECT_EQ(TrayLines().size(), 2u);
  EXPECT_NE(TrayLines()[1].find("StatusNotifierItem"), std::string::npos) << TrayLines()[1];
  EXPECT_EQ(Host->Menu(Item).size(), 3u);
  Host->CallItem(Item, "Activate", 5, 5);
  WaitDialogs(1);
}

TEST_F(sni_tray_e2e, NoSessionBusMeansXEmbed) {
  StartProgram({{"DBUS_SESSION_BUS_ADDRESS", ""}});
  WaitTrayLines(1);
  EXPECT_EQ(TrayLines(), std::vector<std::string>{"quorvane: tray icon: XEmbed system tray (no session bus)"});
}

}  // namespace
