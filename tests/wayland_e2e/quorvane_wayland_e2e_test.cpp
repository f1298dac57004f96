// The real program in a Wayland session: quorvane reads COM1 (a
// pseudo-terminal) and types into wev in a headless sway under the US,
// French and German layouts; it picks the Wayland path when both displays
// are set and never talks to X then; a quit in the middle of a burst leaves
// no key down; its icon sits in waybar's tray, whose calls open the dialog
// and end the program.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <set>

#include "tests/e2e_keys/keys_table.h"
#include "tests/support/session_bus/sni_bus.h"
#include "tests/support/sway/sway_harness.h"

namespace {

using namespace keys_e2e;

constexpr const char* VirtualKeyboardLine = "typing keys through the compositor's virtual keyboard";

// The program with default settings (COM1) in a fresh per-user store, its
// port a pseudo-terminal; ended when destroyed.
class Program {
 public:
  Program(std::map<std::string, std::string> Env, const std::vector<std::string>& Args = {}) {
    Home = MakeTestDir();
    std::filesystem::create_directories(Home + "/config");
    Env["SERLIB_COM1"] = Port.SlaveName();
    Env["HOME"] = Home;
    Env["XDG_CONFIG_HOME"] = Home + "/config";
    Env["NO_AT_BRIDGE"] = "1";
    Pid = StartProcess(QUORVANE_PATH, Args, Env, Home + "/quorvane.log");
  }
  ~Program() {
    StopProcess(Pid);
    std::error_code Ignored;
    std::filesystem::remove_all(Home, Ignored);
  }
  void Send(const std::string& Bytes) { Port.Write(Bytes); }
  std::string Log() const { return ReadWholeFile(Home + "/quorvane.log"); }
  // Waits until its log holds Text.
  bool Says(const std::string& Text) const {
    return WaitFor([&] { return Log().find(Text) != std::string::npos; }, std::chrono::seconds(20));
  }
  // Ends it with SIGTERM as a session does; its exit code.
  int Quit() {
    kill(Pid, SIGTERM);
    return WaitEnd();
  }
  // Waits until it has ended by itself; its exit code, -1 when it has not.
  int WaitEnd() {
    std::optional<int> Rc = WaitExit(Pid, std::chrono::seconds(20));
    if (!Rc) return -1;
    Pid = -1;
    return *Rc;
  }
  pid_t Id() const { return Pid; }

 private:
  PseudoTerminal Port;
  std::string Home;
  pid_t Pid = -1;
};

class wayland_program : public ::testing::TestWithParam<const char*> {};

TEST_P(wayland_program, TableOfTextsFromTheSerialPortTypesWhatAUserExpects) {
  SwaySession Session;
  Session.SetLayout(GetParam());
  WevRecorder Wev(Session);
  Program Quorvane(Session.Env());
  ASSERT_TRUE(Quorvane.Says(VirtualKeyboardLine)) << Quorvane.Log();
  // Each character the layout lacks costs a keymap upload, which the
  // compositor and the window both compile: on a machine loaded past 20 the
  // text of 120 such characters took longer than the usual 30 s.
  ExpectTableTypedTo(
      Wev, [&] { return Wev.Modifiers(); }, [&](const std::string& Text) { Quorvane.Send(Text + "{F12}"); },
      std::chrono::minutes(3));
  EXPECT_EQ(Quorvane.Quit(), 0) << Quorvane.Log();
}

INSTANTIATE_TEST_SUITE_P(layouts, wayland_program, ::testing::Values("us", "fr", "de"),
                         [](const auto& Info) { return std::string(Info.param); });

// Whether Pid holds a connection to the X server listening on Display
// (":N"), read from the sockets' peers as ss reports them.
bool ConnectedToX(pid_t Pid, const std::string& Display) {
  std::string Out = MakeTestDir() + "/ss.txt";
  if (RunToEnd("ss", {"-xpn"}, {}, Out) != 0) throw std::runtime_error("ss failed");
  std::string Path = "/tmp/.X11-unix/X" + Display.substr(1);
  std::set<std::string> ServerPeers, Mine;
  std::istringstream In(ReadWholeFile(Out));
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream F(Line);
    std::string Net, State, RecvQ, SendQ, Local, LocalPort, Peer, PeerPort;
    F >> Net >> State >> RecvQ >> SendQ >> Local >> LocalPort >> Peer >> PeerPort;
    // Clients reach the server on its abstract socket or on the file.
    if (Local == Path || Local == "@" + Path) ServerPeers.insert(PeerPort);
    if (Line.find("pid=" + std::to_string(Pid) + ",") != std::string::npos) Mine.insert(LocalPort);
  }
  std::filesystem::remove_all(std::filesystem::path(Out).parent_path());
  for (const std::string& P : Mine)
    if (ServerPeers.count(P)) return true;
  return false;
}

TEST(wayland_program_choice, BothDisplaysSetTypesThroughTheCompositorWithoutXAndX11OptionForcesX) {
  PrivateXvfb X;
  SwaySession Session;
  WevRecorder Wev(Session);
  auto Env = Session.Env();
  Env.erase("DISPLAY");
  Env["DISPLAY"] = X.Name();
  {
    Program Quorvane(Env);
    ASSERT_TRUE(Quorvane.Says(VirtualKeyboardLine)) << Quorvane.Log();
    Quorvane.Send("ok{F12}");
    EXPECT_EQ(TypedText(Wev.EventsThrough("F12")), "ok");
    EXPECT_FALSE(ConnectedToX(Quorvane.Id(), X.Name()));
    // No session bus: no icon, and no attempt at an X11 tray either.
    EXPECT_TRUE(Quorvane.Says("tray icon: none (no session bus")) << Quorvane.Log();
    EXPECT_EQ(Quorvane.Log().find("CRITICAL"), std::string::npos) << Quorvane.Log();
    EXPECT_EQ(Quorvane.Quit(), 0);
  }
  {
    Program Quorvane(Env, {"--x11"});
    ASSERT_TRUE(Quorvane.Says("typing keys through XTest")) << Quorvane.Log();
    EXPECT_TRUE(ConnectedToX(Quorvane.Id(), X.Name()));
    EXPECT_EQ(Quorvane.Quit(), 0);
  }
}

// Chords and spare-code characters over and over, so that a quit finds
// Shift or Ctrl held and spare codes bound.
std::string ChordBurst() {
  std::string Burst;
  for (int i = 0; i < 400; ++i) Burst += "+(ab)^c\xE9\x80";
  return Burst;
}

TEST(wayland_program_quit, QuitInTheMiddleOfABurstLeavesNoKeyDown) {
  SwaySession Session;
  WevRecorder Wev(Session);
  Program Quorvane(Session.Env());
  ASSERT_TRUE(Quorvane.Says(VirtualKeyboardLine)) << Quorvane.Log();
  Quorvane.Send(ChordBurst());
  ASSERT_TRUE(WaitFor([&] { return Wev.Events().size() > 40; })) << Wev.Log();
  EXPECT_EQ(Quorvane.Quit(), 0) << Quorvane.Log();
  EXPECT_TRUE(WaitFor([&] { return KeysLeftDown(Wev.Events()).empty() && Wev.Modifiers() == 0; }))
      << "left down: " << KeysLeftDown(Wev.Events()).size() << "\n" << Wev.Log().substr(Wev.Log().size() > 3000 ? Wev.Log().size() - 3000 : 0);
}

// A key-syntax error raises the sender's box as a Wayland window; one
// Return of the user's (on the seat's keyboard) closes it although the
// sender held Shift for its next key, and that key then arrives in the
// window the focus goes back to, not in the closing box.
TEST(wayland_program_box, SenderBoxIsAWaylandWindowClosedByReturnAndTheTextGoesOn) {
  SwaySession Session;
  WevRecorder Wev(Session);
  Program Quorvane(Session.Env());
  ASSERT_TRUE(Quorvane.Says(VirtualKeyboardLine)) << Quorvane.Log();
  Quorvane.Send("+{XYZ}a{F12}");
  ASSERT_TRUE(WaitFor([&] { return Session.HasWindow("SendKeys"); })) << Session.Msg({"-t", "get_tree"});
  if (const char* Shot = std::getenv("QUORVANE_SCREENSHOT"))
    RunToEnd("grim", {Shot}, Session.Env());
  Session.Tap(28);  // Return
  ASSERT_TRUE(WaitFor([&] { return !Session.HasWindow("SendKeys"); })) << Quorvane.Log();
  // The box took the Return; the window behind it gets the rest of the text.
  EXPECT_EQ(Render(Wev.EventsThrough("F12")), "A<F12>") << Wev.Log();
  EXPECT_EQ(Wev.Modifiers(), 0u);
  EXPECT_EQ(Quorvane.Quit(), 0) << Quorvane.Log();
}

// waybar with its tray module in the compositor, on a private session bus:
// the panel of a wlroots desktop, whose watcher the icon registers with.
class Waybar {
 public:
  Waybar(const SwaySession& Session, const PrivateSessionBus& Bus, const TestHost& Host) {
    Dir = Session.Folder() + "/waybar";
    std::filesystem::create_directories(Dir);
    std::ofstream(Dir + "/config.json")
        << R"({"layer": "top", "height": 24, "modules-right": ["tray"], "tray": {"icon-size": 16}})";
    std::ofstream(Dir + "/style.css") << "window#waybar { background: #303030; }\n";
    auto Env = Session.Env();
    for (const auto& [K, V] : Bus.Env()) Env[K] = V;
    Env["HOME"] = Dir;
    Env["XDG_CONFIG_HOME"] = Dir;
    Pid = StartProcess("waybar", {"-c", Dir + "/config.json", "-s", Dir + "/style.css"}, Env, Dir + "/waybar.log");
    if (!WaitFor([&] { return Host.HasOwner("org.kde.StatusNotifierWatcher"); }, std::chrono::seconds(20))) {
      std::string Text = Log();
      StopProcess(Pid);
      throw std::runtime_error("waybar's tray did not come up: " + Text);
    }
  }
  ~Waybar() { StopProcess(Pid); }
  Waybar(const Waybar&) = delete;
  Waybar& operator=(const Waybar&) = delete;
  std::string Log() const { return ReadWholeFile(Dir + "/waybar.log"); }

 private:
  std::string Dir;
  pid_t Pid = -1;
};

class wayland_program_tray : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const {
    auto E = Session.Env();
    for (const auto& [K, V] : Bus.Env()) E[K] = V;
    return E;
  }
  // The program's item, once waybar's watcher holds it.
  SniAddress WaitItem(const Program& Quorvane) {
    if (!WaitFor([&] { return !Host.WatcherItems().empty(); }, std::chrono::seconds(20))) {
      ADD_FAILURE() << "no item with waybar's watcher; program said: " << Quorvane.Log() << "\nwaybar said: "
                    << (Bar ? Bar->Log() : "(not running)");
      return {};
    }
    return Host.WatcherItems()[0];
  }
  int EntryId(const SniAddress& Item, const std::string& Label) const {
    for (const auto& E : Host.Menu(Item))
      if (E.Label == Label) return E.Id;
    ADD_FAILURE() << "no entry " << Label;
    return -1;
  }

  SwaySession Session;
  PrivateSessionBus Bus;
  TestHost Host{Bus.Address()};
  std::unique_ptr<Waybar> Bar = std::make_unique<Waybar>(Session, Bus, Host);
};

// Activate, the panel's click, opens "Configurar" as a window of the
// compositor. "Desativar" from the panel's menu closes that dialog first
// (the program runs on, as on X11), then ends the program with 0, and the
// icon leaves the panel.
TEST_F(wayland_program_tray, IconRegistersWithWaybarActivateOpensConfigurarDesativarEnds) {
  Program Quorvane(Env());
  ASSERT_TRUE(Quorvane.Says("tray icon: StatusNotifierItem")) << Quorvane.Log();
  SniAddress Item = WaitItem(Quorvane);
  ASSERT_FALSE(Item.Name.empty());
  EXPECT_EQ(Host.StringProperty(Item, "Title"), "Quorvane");
  Host.CallItem(Item, "Activate", 0, 0);
  ASSERT_TRUE(WaitFor([&] { return Session.HasWindow("Configurar"); }))
      << Session.Msg({"-t", "get_tree"}) << Quorvane.Log();
  if (const char* Shot = std::getenv("QUORVANE_SCREENSHOT"))
    RunToEnd("grim", {Shot}, Session.Env());
  int Desativar = EntryId(Item, "Desativar");
  Host.Click(Item, Desativar);
  ASSERT_TRUE(WaitFor([&] { return !Session.HasWindow("Configurar"); })) << Quorvane.Log();
  EXPECT_FALSE(WaitExit(Quorvane.Id(), std::chrono::milliseconds(300))) << "the program runs on";
  Host.Click(Item, Desativar);
  EXPECT_EQ(Quorvane.WaitEnd(), 0) << Quorvane.Log();
  EXPECT_TRUE(WaitFor([&] { return Host.WatcherItems().empty(); })) << Bar->Log();
}

// With no panel yet the item waits on the bus (a Wayland desktop has no
// XEmbed tray to fall back on) and goes to the panel that starts later.
TEST_F(wayland_program_tray, PanelStartingLaterTakesTheIcon) {
  Bar.reset();
  Program Quorvane(Env());
  ASSERT_TRUE(Quorvane.Says("tray icon: StatusNotifierItem, shown once a StatusNotifierWatcher appears"))
      << Quorvane.Log();
  Bar = std::make_unique<Waybar>(Session, Bus, Host);
  SniAddress Item = WaitItem(Quorvane);
  ASSERT_FALSE(Item.Name.empty());
  Host.CallItem(Item, "Activate", 0, 0);
  EXPECT_TRUE(WaitFor([&] { return Session.HasWindow("Configurar"); })) << Quorvane.Log();
  EXPECT_EQ(Quorvane.Log().find("CRITICAL"), std::string::npos) << Quorvane.Log();
}

// "Desativar" in the middle of a burst: the window is left with no key and
// no modifier down.
TEST_F(wayland_program_tray, DesativarInTheMiddleOfABurstLeavesNoKeyDown) {
  WevRecorder Wev(Session);
  Program Quorvane(Env());
  ASSERT_TRUE(Quorvane.Says(VirtualKeyboardLine)) << Quorvane.Log();
  SniAddress Item = WaitItem(Quorvane);
  ASSERT_FALSE(Item.Name.empty());
  int Desativar = EntryId(Item, "Desativar");
  Quorvane.Send(ChordBurst());
  ASSERT_TRUE(WaitFor([&] { return Wev.Events().size() > 40; })) << Wev.Log();
  Host.Click(Item, Desativar);
  EXPECT_EQ(Quorvane.WaitEnd(), 0) << Quorvane.Log();
  EXPECT_TRUE(WaitFor([&] { return KeysLeftDown(Wev.Events()).empty() && Wev.Modifiers() == 0; }))
      << "left down: " << KeysLeftDown(Wev.Events()).size();
}

}  // namespace
