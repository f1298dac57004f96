// The real quorvane binary on a private X server with a real tray, driven
// from outside with xdotool as a user would.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "tests/support/keyrec/keyrec_stream.h"
#include "tests/support/x11/gui_session.h"

namespace {

const std::string Tip = "Quorvane - Driver para leitores seriais";
const std::string Key = "HKCU\\Software\\Brastovel\\Quorvane";
// QUORVANE_TEST_BIN_DIR runs the tests against another build of the program.
const std::string Bin = std::getenv("QUORVANE_TEST_BIN_DIR") ? std::getenv("QUORVANE_TEST_BIN_DIR") : QUORVANE_BIN_DIR;

std::string Unhex(const std::string& Text) {
  std::string Out;
  for (size_t I = 0; I + 1 < Text.size(); I += 2) Out += static_cast<char>(std::stoi(Text.substr(I, 2), nullptr, 16));
  return Out;
}

// The lines of a program's error output in which the toolkit complains
// ("Gtk-WARNING", "Gdk-CRITICAL" ...): a user takes them for faults.
std::string ToolkitComplaints(const std::string& Output) {
  std::istringstream Lines(Output);
  std::string Line, Found;
  while (std::getline(Lines, Line))
    if (Line.find("-WARNING **") != std::string::npos || Line.find("-CRITICAL **") != std::string::npos)
      Found += Line + "\n";
  return Found;
}

// Processes whose environment holds Entry ("NAME=value"): what a program
// started, and what those started in turn, whoever adopted them since.
std::vector<pid_t> ProcessesWithEnvironment(const std::string& Entry) {
  std::vector<pid_t> Found;
  const std::string Needle = std::string(1, '\0') + Entry + '\0';
  std::error_code Ec;
  for (const auto& Dir : std::filesystem::directory_iterator("/proc", Ec)) {
    const std::string Name = Dir.path().filename().string();
    if (Name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream In(Dir.path() / "environ", std::ios::binary);
    const std::string Env = std::string(1, '\0') + std::string(std::istreambuf_iterator<char>(In), {});
    if (Env.find(Needle) != std::string::npos) Found.push_back(std::stoi(Name));
  }
  return Found;
}

std::string Describe(const std::vector<pid_t>& Pids) {
  std::string Text;
  for (pid_t P : Pids)
    Text += std::to_string(P) + " " + ProcStatusField(P, "Name") + " (SigBlk " + ProcStatusField(P, "SigBlk") + ")\n";
  return Text;
}

class quorvane_desktop : public ::testing::Test {
 public:
  void SetUp() override {
    try {
      Session = std::make_unique<GuiSession>();
      Config = Session->Dir() + "/config";
      std::filesystem::create_directories(Config);
      // COM1 is a pseudo-terminal, so the reader has a real port to hold;
      // raw, so bytes wait as they are for it. The test lets go of the
      // slave: the driver refuses a port another program has open.
      char Name[256];
      ASSERT_EQ(openpty(&PtyMaster, &PtySlave, Name, nullptr, nullptr), 0);
      SlaveName = Name;
      termios Raw{};
      ASSERT_EQ(tcgetattr(PtySlave, &Raw), 0);
      cfmakeraw(&Raw);
      ASSERT_EQ(tcsetattr(PtySlave, TCSANOW, &Raw), 0);
      close(PtySlave);
      PtySlave = -1;
    } catch (const std::exception& E) {
      FAIL() << "cannot set up the X session: " << E.what();
    }
  }
  void TearDown() override {
    Session.reset();
    if (PtyMaster >= 0) close(PtyMaster);
    if (PtySlave >= 0) close(PtySlave);
  }

  std::map<std::string, std::string> Env() const {
    return {{"XDG_CONFIG_HOME", Config}, {"SERLIB_COM1", SlaveName}, {"HOME", Session->Dir()}};
  }
  void StartProgram() { Program = Session->Spawn({Bin + "/quorvane"}, Env()); }
  std::optional<int> WaitProgram() { return Session->WaitExit(Program, std::chrono::seconds(15)); }

  // The icon's window in the tray, named after its tip.
  WindowRect WaitIcon() {
    std::optional<unsigned long> Icon;
    bool Shown = WaitFor([&] {
      Icon = Session->FindWindow(Tip);
      return Icon && Session->IsInTray(*Icon) && Session->Rect(*Icon).Width > 0;
    });
    if (!Shown) {
      ADD_FAILURE() << "the icon did not enter the tray; program said: " << Program.Stderr();
      return {};
    }
    return Session->Rect(*Icon);
  }

  void OpenMenu() {
    WindowRect Icon = WaitIcon();
    auto Before = Session->MenuWindows().size();
    Session->Click(Icon.CenterX(), Icon.CenterY(), 3);
    if (!WaitFor([&] { return Session->MenuWindows().size() > Before; })) {
      FAIL() << "no menu opened; see " << Shot("no_menu.png");
    }
  }
  // The menu runs its items by keyboard: Down reaches "Configurar", a
  // second Down skips the separator to "Desativar".
  void ChooseConfigurar() {
    OpenMenu();
    Session->Key("Down");
    Session->Key("Return");
  }
  void ChooseDesativar() {
    OpenMenu();
    Session->Key("Down");
    Session->Key("Down");
    Session->Key("Return");
  }

  // Clicks menu row Row (0 "Configurar", 1 the separator, 2 "Desativar")
  // of the open menu: the two commands sit in the top and bottom thirds.
  void ClickMenuRow(int Row) {
    auto Menu = Session->MenuWindows();
    ASSERT_FALSE(Menu.empty());
    WindowRect R = Session->Rect(Menu.back());
    Session->Click(R.CenterX(), R.Y + R.Height * (1 + 2 * Row) / 6, 1);
  }

  size_t Dialogs() const { return Session->FindWindows("Configurar").size(); }
  // Also waits, when dialogs are left, until one of them has the keyboard,
  // so keys sent next reach it on a busy machine too.
  void WaitDialogs(size_t N) {
    ASSERT_TRUE(WaitFor([&] { return Dialogs() == N; }))
        << "expected " << N << " dialogs, have " << Dialogs() << "; program said: " << Program.Stderr();
    if (N == 0) return;
    ASSERT_TRUE(WaitFor([&] {
      auto All = Session->FindWindows("Configurar");
      return std::find(All.begin(), All.end(), Session->FocusedWindow()) != All.end();
    })) << "no dialog has the keyboard focus";
  }

  void SetText(const std::string& Name, const std::string& Text) {
    Session->Run({Bin + "/quorvane-reg", "set-text", Key, Name, Text}, Env());
  }
  // The stored text of a REG_SZ value, without its NUL; "<missing>" when absent.
  std::string GetText(const std::string& Name) {
    ChildProcess C = Session->Spawn({Bin + "/quorvane-reg", "get", Key, Name}, Env());
    auto Code = Session->WaitExit(C);
    if (!Code || *Code != 0) return "<missing>";
    std::istringstream Line(C.Stdout());
    std::string Type, Length, Data;
    Line >> Type >> Length >> Data;
    std::string Text = Unhex(Data);
    if (!Text.empty() && Text.back() == '\0') Text.pop_back();
    return Type == "REG_SZ" ? Text : Type + ":" + Text;
  }
  std::vector<std::string> Stored() {
    std::vector<std::string> V;
    for (auto* N : {"ComPort", "BaudRate", "DataBits", "StopBits", "Parity", "FlowControl"}) V.push_back(GetText(N));
    return V;
  }

  // Into the session's scratch folder unless QUORVANE_SCREENSHOT_DIR names
  // one to keep them; the path it went to.
  std::string Shot(const std::string& Name) {
    return Session->Screenshot(Name);
  }

  std::unique_ptr<GuiSession> Session;
  std::string Config, SlaveName;
  int PtyMaster = -1, PtySlave = -1;
  ChildProcess Program;
};

TEST_F(quorvane_desktop, IconEntersTrayAndDesativarEndsWithZero) {
  Session->StartTray();
  StartProgram();
  WindowRect Icon = WaitIcon();
  EXPECT_GT(Icon.Width, 0);

  OpenMenu();
  Shot("menu.png");
  auto Menu = Session->MenuWindows();
  ASSERT_FALSE(Menu.empty());
  // Two commands and a separator line: taller than two rows, shorter than four.
  WindowRect R = Session->Rect(Menu.back());
  EXPECT_GT(R.Height, 40);
  EXPECT_LT(R.Height, 120);
  Session->Key("Escape");
  ASSERT_TRUE(WaitFor([&] { return Session->MenuWindows().empty(); }));
  EXPECT_EQ(Dialogs(), 0u) << "closing the menu ran nothing";

  ChooseDesativar();
  EXPECT_EQ(WaitProgram(), 0) << Program.Stderr();
  EXPECT_FALSE(Session->FindWindow(Tip));
  EXPECT_EQ(ToolkitComplaints(Program.Stderr()), "") << "docking the icon and using the menu is no fault";
}

TEST_F(quorvane_desktop, ConfigurarShowsStoredValuesAndEnterStoresTheChoice) {
  Session->StartTray();
  StartProgram();
  WaitIcon();
  SetText("ComPort", "3");
  SetText("BaudRate", "19200");
  SetText("Parity", "2");
  SetText("DataBits", "7");
  SetText("StopBits", "2");
  SetText("FlowControl", "1");

  ChooseConfigurar();
  WaitDialogs(1);
  WindowRect D = Session->Rect(*Session->FindWindow("Configurar"));
  EXPECT_EQ(D.Width, 214);
  EXPECT_EQ(D.Height, 130);
  EXPECT_NEAR(D.CenterX(), 512, 2) << "centred on the screen";
  EXPECT_NEAR(D.CenterY(), 384, 2);
  Shot("dialog.png");

  // The port box has the focus first; Down picks the next port, and Enter
  // presses "&Ok" even though a drop-down has the focus.
  Session->Key("Down");
  Session->Key("Return");
  WaitDialogs(0);
  // The other five were shown as stored, or OK would have stored fallbacks.
  EXPECT_EQ(Stored(), (std::vector<std::string>{"4", "19200", "7", "2", "2", "1"}));

  ChooseDesativar();
  EXPECT_EQ(WaitProgram(), 0);
}

// Tab and Shift+Tab walk the seven controls in their tab order (Down on a
// box picks its next item), Space presses the focused button, and Enter
// presses it too.
TEST_F(quorvane_desktop, TabWalksTheDialogInTabOrderAndSpacePressesOk) {
  Session->StartTray();
  StartProgram();
  WaitIcon();
  ChooseConfigurar();
  WaitDialogs(1);
  for (int Box = 1; Box <= 5; ++Box) {
    Session->Key("Tab");
    Session->Key("Down");
  }
  Session->Key("Tab");
  Session->Key("space");
  ASSERT_NO_FATAL_FAILURE(WaitDialogs(0));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1", "19200", "7", "2", "1", "1"}));

  ChooseConfigurar();
  WaitDialogs(1);
  for (int I = 0; I < 7; ++I) Session->Key("Tab");  // once round, back on the port box
  Session->Key("Down");
  for (int I = 0; I < 6; ++I) Session->Key("Tab");  // "&Ok"
  Session->Key("shift+Tab");
  Session->Key("Down");  // flow control
  for (int I = 0; I < 4; ++I) Session->Key("shift+Tab");
  Session->Key("Down");  // baud rate, already the last item
  Session->Key("shift+Tab");
  Session->Key("shift+Tab");  // round to "&Ok"
  Session->Key("Return");
  ASSERT_NO_FATAL_FAILURE(WaitDialogs(0));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"2", "19200", "7", "2", "1", "2"}));

  ChooseDesativar();
  EXPECT_EQ(WaitProgram(), 0);
}

TEST_F(quorvane_desktop, DoubleClickOpensDialogsOneOverAnother) {
  Session->StartTray();
  StartProgram();
  WindowRect Icon = WaitIcon();

  Session->Click(Icon.CenterX(), Icon.CenterY(), 1, 2);
  WaitDialogs(1);
  // Escape does nothing; the close request of the window manager cancels.
  Session->Key("Escape");
  Session->Click(Icon.CenterX(), Icon.CenterY(), 1, 2);
  WaitDialogs(2);
  auto Both = Session->FindWindows("Configurar");

  // Alt+O on the second stores the defaults; the first is still there.
  Session->Key("alt+o");
  WaitDialogs(1);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1", "9600", "8", "1", "0", "0"}));

  SetText("BaudRate", "4800");
  Session->RequestClose(*Session->FindWindow("Configurar"));
  WaitDialogs(0);
  EXPECT_EQ(GetText("BaudRate"), "4800") << "a cancelled dialog stores nothing";

  ChooseDesativar();
  EXPECT_EQ(WaitProgram(), 0);
}

TEST_F(quorvane_desktop, DesativarWhileDialogIsOpenClosesItAndKeepsRunning) {
  Session->StartTray();
  StartProgram();
  WaitIcon();
  ChooseConfigurar();
  WaitDialogs(1);

  ChooseDesativar();
  WaitDialogs(0);
  EXPECT_EQ(GetText("ComPort"), "<missing>") << "nothing stored";
  EXPECT_FALSE(Session->WaitExit(Program, std::chrono::milliseconds(300))) << "the program runs on";

  // A later dialog works normally, and a second "Desativar" ends the program.
  ChooseConfigurar();
  WaitDialogs(1);
  Session->Key("Return");
  WaitDialogs(0);
  EXPECT_EQ(GetText("ComPort"), "1");
  ChooseDesativar();
  EXPECT_EQ(WaitProgram(), 0);
}

// A quit signal comes from outside: it ends the program with 0 whatever is
// open, and edits in an open dialog are dropped.
TEST_F(quorvane_desktop, QuitSignalsEndTheProgramWhateverIsOpen) {
  enum class Open { Dialog, TwoDialogs, MenuOverDialog, ErrorBox };
  struct Case {
    int Signal;
    Open What;
  };
  const Case Cases[] = {{SIGTERM, Open::Dialog},         {SIGINT, Open::Dialog},    {SIGHUP, Open::Dialog},
                        {SIGTERM, Open::TwoDialogs},     {SIGTERM, Open::ErrorBox}, {SIGTERM, Open::MenuOverDialog}};
  Session->StartTray();
  for (const Case& C : Cases) {
    SCOPED_TRACE("signal " + std::to_string(C.Signal) + ", case " + std::to_string(int(C.What)));
    std::filesystem::remove_all(Config);
    std::filesystem::create_directories(Config);
    StartProgram();
    WaitIcon();
    if (C.What == Open::ErrorBox) {
      Session->Run({Bin + "/quorvane-reg", "set", Key, "ComPort", "REG_DWORD", "03000000"}, Env());
      ChooseConfigurar();
      ASSERT_TRUE(WaitFor([&] { return Session->FindWindow("Quorvane").has_value(); }));
    } else {
      ChooseConfigurar();
      ASSERT_NO_FATAL_FAILURE(WaitDialogs(1));
      Session->Key("Down");  // an edit that must not be stored
      if (C.What == Open::TwoDialogs) {
        ChooseConfigurar();
        ASSERT_NO_FATAL_FAILURE(WaitDialogs(2));
      }
      if (C.What == Open::MenuOverDialog) {
        ASSERT_NO_FATAL_FAILURE(OpenMenu());
      }
    }
    ASSERT_EQ(kill(Program.Pid, C.Signal), 0);
    EXPECT_EQ(WaitProgram(), 0) << Program.Stderr();
    EXPECT_EQ(GetText("BaudRate"), "<missing>") << "nothing stored";
  }
}

TEST_F(quorvane_desktop, DwordComPortShowsTheErrorBoxThenEmptyBoxes) {
  Session->StartTray();
  StartProgram();
  WaitIcon();
  Session->Run({Bin + "/quorvane-reg", "set", Key, "ComPort", "REG_DWORD", "03000000"}, Env());

  ChooseConfigurar();
  std::optional<unsigned long> Box;
  ASSERT_TRUE(WaitFor([&] { return (Box = Session->FindWindow("Quorvane")).has_value(); }))
      << "no error box; program said: " << Program.Stderr();
  EXPECT_EQ(Dialogs(), 0u) << "the box comes before the dialog";
  Shot("error_box.png");
  Session->Key("Return");

  WaitDialogs(1);
  Session->Key("Return");
  WaitDialogs(0);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"0", "9600", "8", "1", "-1", "-1"}));

  ChooseDesativar();
  EXPECT_EQ(WaitProgram(), 0);
}

TEST_F(quorvane_desktop, IconAppearsWhenTrayStartsLater) {
  StartProgram();
  ASSERT_TRUE(WaitFor([&] { return Program.Stderr().find("tray") != std::string::npos; }))
      << "no word about the missing tray: " << Program.Stderr();
  Session->StartTray();
  WaitIcon();
  ChooseDesativar();
  EXPECT_EQ(WaitProgram(), 0);
}

TEST_F(quorvane_desktop, SendKeysBoxAtStartUpIsShownAndHoldsTheReader) {
  // A scan with a bad key name waits on the line before the program starts,
  // so the reader's first pass asks for the box before the tray exists.
  const std::string Scan = "{XYZ}";
  ASSERT_EQ(write(PtyMaster, Scan.data(), Scan.size()), static_cast<ssize_t>(Scan.size()));
  Session->StartTray();
  StartProgram();
  ASSERT_TRUE(WaitFor([&] { return Session->FindWindow("SendKeys").has_value(); }))
      << "no SendKeys box; program said: " << Program.Stderr();
  EXPECT_EQ(Program.Stderr().find("Invalid KeyName"), std::string::npos) << "shown, not written out";
  WaitIcon();

  Session->Key("Return");
  ASSERT_TRUE(WaitFor([&] { return !Session->FindWindow("SendKeys").has_value(); }));
  ChooseDesativar();
  EXPECT_EQ(WaitProgram(), 0) << Program.Stderr();
}

// Each choice made in a shown menu acts the first time, also right after a
// dialog was open: "Configurar" opens one, "Desativar" closes it again (the
// quit is taken by the dialog's loop), 50 times each.
void ChooseInALoop(quorvane_desktop& T, bool Mouse);

TEST_F(quorvane_desktop, MenuChoicesByKeyboardActFirstTimeAfterDialogs) { ChooseInALoop(*this, false); }
TEST_F(quorvane_desktop, MenuChoicesByMouseActFirstTimeAfterDialogs) { ChooseInALoop(*this, true); }

// On a session without a bus, the toolkit's accessibility bridge used to
// have one started through X11 autolaunch (a bus launcher, a session bus,
// the accessibility bus and its registry), which stayed until the X server
// ended. Counted by an environment entry only the program's descendants
// carry: none may outlive it, whichever way it ends, with the X server
// still up.
TEST_F(quorvane_desktop, NoProcessTheProgramStartedOutlivesIt) {
  enum class WayOut { Desativar, Signal };
  Session->StartTray();
  for (WayOut How : {WayOut::Desativar, WayOut::Signal}) {
    SCOPED_TRACE(How == WayOut::Desativar ? "Desativar" : "SIGTERM");
    const std::string Tag = "helpers-" + std::to_string(getpid()) + "-" + std::to_string(int(How));
    auto E = Env();
    E["QUORVANE_TEST_TAG"] = Tag;
    E["NO_AT_BRIDGE"] = "";  // as a user's session has it: not set
    E["DBUS_SESSION_BUS_ADDRESS"] = "";
    E["XDG_RUNTIME_DIR"] = Session->Dir();
    Program = Session->Spawn({Bin + "/quorvane"}, E);
    WaitIcon();
    // The bridge starts its helpers while the first windows are made.
    ChooseConfigurar();
    WaitDialogs(1);
    Session->Key("Return");
    WaitDialogs(0);
    if (How == WayOut::Desativar) {
      ChooseDesativar();
    } else {
      ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
    }
    EXPECT_EQ(WaitProgram(), 0) << Program.Stderr();
    std::vector<pid_t> Left;
    const bool AllGone = WaitFor(
        [&] {
          Left.clear();
          for (pid_t P : ProcessesWithEnvironment("QUORVANE_TEST_TAG=" + Tag))
            if (ProcStatusField(P, "State").rfind("Z", 0) != 0) Left.push_back(P);
          return Left.empty();
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(AllGone) << "still running after the program ended:\n" << Describe(Left);
    for (pid_t P : Left) kill(P, SIGKILL);
  }
}

// A USB reader that is not plugged in when the session starts (the
// autostart entry runs the program with --autostart), then plugged in,
// carried away and brought back: its link comes and goes as a
// /dev/serial/by-id link does. The icon is there from the start, no box
// asks for a click, and every scan sent after each plug-in is typed
// exactly into the focused window.
TEST_F(quorvane_desktop, AReaderPluggedInAfterTheStartIsTypedAfterEachPlug) {
  Session->StartTray();
  std::string Typed;
  KeyrecStream Rec(Session->Display(), KEYREC_PATH, [&](const KeyrecEvent& E) {
    if (E.Press) Typed += E.Text;  // called under the stream's lock
  });
  const std::string Folder = Session->Dir() + "/by-id", Link = Folder + "/usb-reader";
  auto E = Env();
  E["SERLIB_COM1"] = Link;
  Program = Session->Spawn({Bin + "/quorvane", "--autostart"}, E);
  WaitIcon();
  ASSERT_TRUE(WaitFor([&] { return Program.Stderr().find("is not there; waiting for it") != std::string::npos; }))
      << Program.Stderr();
  std::string Expected;
  for (int Plug = 1; Plug <= 3; ++Plug) {
    SCOPED_TRACE("plug " + std::to_string(Plug));
    int Master = -1, Slave = -1;
    char Name[256];
    ASSERT_EQ(openpty(&Master, &Slave, Name, nullptr, nullptr), 0);
    termios Raw{};
    tcgetattr(Slave, &Raw);
    cfmakeraw(&Raw);
    tcsetattr(Slave, TCSANOW, &Raw);
    close(Slave);
    std::filesystem::create_directories(Folder);
    std::filesystem::create_symlink(Name, Session->Dir() + "/new-link");
    std::filesystem::rename(Session->Dir() + "/new-link", Link);
    // Sent at once: the bytes wait in the terminal until the port is open.
    const std::string Scan = "plug" + std::to_string(Plug) + "scan";
    ASSERT_EQ(write(Master, Scan.data(), Scan.size()), static_cast<ssize_t>(Scan.size()));
    Expected += Scan;
    EXPECT_TRUE(Rec.WaitIdleBounded([&] { return Typed.size() >= Expected.size(); }, std::chrono::seconds(20)))
        << "typed so far: " << Typed << "\nprogram said: " << Program.Stderr();
    // Unplugged: the link and the device go.
    std::filesystem::remove_all(Folder);
    close(Master);
    ASSERT_TRUE(WaitFor([&] {
      const std::string Err = Program.Stderr();
      std::size_t Gone = 0;
      for (auto At = Err.find("went away"); At != std::string::npos; At = Err.find("went away", At + 1)) ++Gone;
      return Gone == static_cast<std::size_t>(Plug);
    })) << Program.Stderr();
  }
  EXPECT_TRUE(Rec.WaitIdleBounded([&] { return Typed == Expected; }, std::chrono::seconds(5)))
      << "typed: " << Typed << "\nexpected: " << Expected;
  EXPECT_FALSE(Session->FindWindow("Quorvane")) << "no box at an autostart start";
  EXPECT_EQ(Program.Stderr().find("N\xC3\xA3o \xC3\xA9 poss\xC3\xADvel"), std::string::npos) << Program.Stderr();
  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(WaitProgram(), 0) << Program.Stderr();
}

TEST_F(quorvane_desktop, NoDisplayFailsWithExitCodeOne) {
  auto E = Env();
  E["DISPLAY"] = "";
  ChildProcess C = Session->Spawn({Bin + "/quorvane"}, E);
  EXPECT_EQ(Session->WaitExit(C), 1);
  EXPECT_NE(C.Stderr().find("display"), std::string::npos) << C.Stderr();
}

}  // namespace

namespace {

void ChooseInALoop(quorvane_desktop& T, bool Mouse) {
  T.Session->StartTray();
  T.StartProgram();
  T.WaitIcon();
  auto Choose = [&](int Row) {
    T.OpenMenu();
    if (Mouse) {
      T.ClickMenuRow(Row);
    } else {
      for (int I = 0; I <= Row; I += 2) T.Session->Key("Down");
      T.Session->Key("Return");
    }
  };
  for (int Round = 1; Round <= 50; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    Choose(0);
    ASSERT_TRUE(WaitFor([&] { return T.Dialogs() == 1; }))
        << "\"Configurar\" did nothing; program said: " << T.Program.Stderr();
    Choose(2);
    ASSERT_TRUE(WaitFor([&] { return T.Dialogs() == 0; }))
        << "\"Desativar\" did not close the dialog; program said: " << T.Program.Stderr();
    ASSERT_TRUE(WaitFor([&] { return T.Session->MenuWindows().empty(); }));
  }
  Choose(2);
  EXPECT_EQ(T.WaitProgram(), 0) << T.Program.Stderr();
  EXPECT_EQ(ToolkitComplaints(T.Program.Stderr()), "");
}

}  // namespace
