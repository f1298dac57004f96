// The real program typing what arrives on its serial port: quorvane, linked
// with the desktop back end, reads COM1 (a pseudo-terminal through
// SERLIB_COM1) and types into quorvane-keyrec on a private Xvfb, under the
// US, French and German layouts.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
// After gtest: Xlib's macros clash with its names.
#include <X11/keysym.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/runtime/runtime.h"
#include "tests/e2e_keys/keys_table.h"
#include "tests/support/x11/x11_harness.h"
// Last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using namespace keys_e2e;

// The program with default settings (COM1) in a fresh per-user store, its
// port a pseudo-terminal; ended when destroyed.
class Program {
 public:
  explicit Program(const PrivateXvfb& Server) {
    Home = std::filesystem::temp_directory_path() / ("quorvane-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(Home / "config");
    Pid = StartProcess(QUORVANE_PATH, {},
                       {{"DISPLAY", Server.Name()},
                        {"SERLIB_COM1", Port.SlaveName()},
                        {"HOME", Home.string()},
                        {"XDG_CONFIG_HOME", (Home / "config").string()}},
                       (Home / "quorvane.log").string());
  }
  ~Program() {
    if (Pid > 0) StopProcess(Pid);
    std::error_code Ignored;
    std::filesystem::remove_all(Home, Ignored);
  }
  // What the device sends.
  void Send(const std::string& Bytes) { Port.Write(Bytes); }
  // Sends Signal and returns the exit code, or -1 when the program is still
  // running 10 seconds later.
  int SignalAndWait(int Signal) {
    kill(Pid, Signal);
    std::optional<int> Code = WaitExit(Pid, std::chrono::seconds(10));
    if (!Code) return -1;
    Pid = -1;
    return *Code;
  }

 private:
  PseudoTerminal Port;
  std::filesystem::path Home;
  pid_t Pid = -1;
};

class program_end_to_end : public ::testing::TestWithParam<const char*> {};

TEST_P(program_end_to_end, TableOfTextsFromTheSerialPortTypesWhatAUserExpects) {
  PrivateXvfb Server;
  Server.SetLayout(GetParam());
  KeyRecorder Rec(Server, KEYREC_PATH);
  Program Quorvane(Server);
  // Each text and its end mark in one write, so that they arrive as one
  // burst and the mark is not split.
  ExpectTableTyped(Server, Rec, [&](const std::string& Text) { Quorvane.Send(Text + "{F12}"); });
}

// A "SendKeys" box raised while the text holds Shift (and Ctrl) must take the
// user's Return, and the keys after it must still be typed as the text says.
TEST_P(program_end_to_end, BoxRaisedWithModifiersHeldClosesWithReturn) {
  PrivateXvfb Server;
  Server.SetLayout(GetParam());
  KeyRecorder Rec(Server, KEYREC_PATH);
  Program Quorvane(Server);
  const struct {
    const char* Text;  // ends in "{F12}" unless the box ends the text
    const char* Expected;
  } Cases[] = {
      {"+{XYZ}a{F12}", "A<F12>"},   // Invalid Key Name, then Shift still applies
      {"+^(x{ENTER", "<C-X><F12>"},  // No Close with Shift and Ctrl held
  };
  std::size_t Marks = 0, Seen = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    Quorvane.Send(C.Text);
    ASSERT_TRUE(WaitFor([&] {
      std::vector<unsigned long> Box = Server.FindWindows("SendKeys");
      return Box.size() == 1 && Server.FocusedTopLevel() == Box[0];
    }, std::chrono::seconds(30))) << "the box shows and takes the focus";
    // The user's Return, as a keyboard sends it: with whatever modifiers the
    // server holds. Not through xdotool, which sleeps between the press and
    // the release: a stall there longer than the repeat delay on a loaded
    // machine makes the server repeat the key, and the second Return goes on
    // to the window.
    ASSERT_TRUE(Server.TapKey(XK_Return));
    ASSERT_TRUE(WaitFor([&] { return Server.FindWindows("SendKeys").empty(); }, std::chrono::seconds(30)))
        << "Return closes the box\n" << Rec.Log();
    if (std::string(C.Text).find("{F12}") == std::string::npos) Quorvane.Send("{F12}");
    std::vector<KeyRecord> Events = Rec.EventsThrough("F12", static_cast<int>(++Marks));
    std::vector<KeyRecord> Mine(Events.begin() + static_cast<std::ptrdiff_t>(Seen), Events.end());
    Seen = Events.size();
    EXPECT_EQ(Render(Mine), C.Expected) << Rec.Log();
  }
  EXPECT_TRUE(WaitFor([&] { return Server.Modifiers() == 0u && Server.KeysDown().empty(); }));
}

// Another client rewriting one key (Pause, to what it was) over and over,
// until destroyed: every window reloads its map each time.
class KeyRewriter {
 public:
  explicit KeyRewriter(const PrivateXvfb& Server) : Dpy(XOpenDisplay(Server.Name().c_str())) {
    if (!Dpy) throw std::runtime_error("cannot open " + Server.Name());
    Worker = std::thread([this] {
      KeyCode Pause = XKeysymToKeycode(Dpy, XK_Pause);
      KeySym Sym = XK_Pause;
      while (!Stop) {
        XChangeKeyboardMapping(Dpy, Pause, 1, &Sym, 1);
        XSync(Dpy, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~KeyRewriter() {
    Stop = true;
    Worker.join();
    XCloseDisplay(Dpy);
  }

 private:
  Display* Dpy;
  std::atomic<bool> Stop{false};
  std::thread Worker;
};

// The letters from À to ÿ, each one the layout lacks put on a spare key code
// just before its key, while the window keeps reloading its map: a bind made
// while it reloads for another must still reach it, and every key read as
// it was sent.
TEST_P(program_end_to_end, LettersTheLayoutLacksArriveExactWhileTheMapKeepsChanging) {
  PrivateXvfb Server;
  Server.SetLayout(GetParam());
  KeyRecorder Rec(Server, KEYREC_PATH);
  Program Quorvane(Server);
  std::string Text;
  for (int Round = 0; Round < 3; ++Round)
    for (int C = 0xC0; C <= 0xFF; ++C) Text += static_cast<char>(C);
  KeyRewriter Other(Server);
  Quorvane.Send(Text + "{F12}");
  EXPECT_EQ(Render(Rec.EventsThrough("F12")), Cp1252ToUtf8(Text) + "<F12>") << Rec.Log();
}

// A quit signal in the middle of a long held-Shift burst: the program ends
// with 0, and leaves no key down and no spare key code bound behind it.
TEST_P(program_end_to_end, QuitSignalMidBurstLeavesNoKeyDownAndNothingBound) {
  PrivateXvfb Server;
  Server.SetLayout(GetParam());
  KeyRecorder Rec(Server, KEYREC_PATH);
  for (int Signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(Signal);
    Program Quorvane(Server);
    // "ÿ" is on no key of these layouts: it takes a spare key code first.
    Quorvane.Send("\xFF+(" + std::string(30000, 'a') + ")");
    const std::size_t Before = Rec.Events().size();
    ASSERT_TRUE(WaitFor([&] { return Rec.Events().size() > Before + 200; }, std::chrono::seconds(30)))
        << "typing has begun";
    EXPECT_EQ(Quorvane.SignalAndWait(Signal), 0);
    EXPECT_EQ(Server.KeysDown(), std::vector<unsigned>{}) << "no key left down";
    EXPECT_EQ(Server.Modifiers(), 0u);
    EXPECT_EQ(Server.CodesCarrying(XK_ydiaeresis), 0) << "the spare key code was restored";
  }
}

// A plain Xlib window (XRefreshKeyboardMapping and XLookupString) and the
// first scan of a freshly started program, made of letters the US layout
// lacks: the spare key codes are bound just before the first key, and the
// window must read every one of them, start after start.
TEST(program_end_to_end_plain, FirstScanOfEachFreshStartArrivesExactInAPlainXlibWindow) {
  PrivateXvfb Server;
  Server.SetLayout("us");
  KeyRecorder Rec(Server, KEYREC_PATH, {"-x"});
  std::string Text;
  for (int Round = 0; Round < 2; ++Round)
    for (int C = 0xC0; C <= 0xFF; ++C) Text += static_cast<char>(C);
  std::size_t Seen = 0;
  for (int Start = 1; Start <= 50; ++Start) {
    SCOPED_TRACE("start " + std::to_string(Start));
    Program Quorvane(Server);
    Quorvane.Send(Text + "{F12}");
    std::vector<KeyRecord> Events = Rec.EventsThrough("F12", Start);
    std::vector<KeyRecord> Mine(Events.begin() + static_cast<std::ptrdiff_t>(Seen), Events.end());
    Seen = Events.size();
    ASSERT_EQ(Render(Mine), Cp1252ToUtf8(Text) + "<F12>");
  }
}

// Another client switches the layout between US and German over and over
// while a long scan of "z" and "y" (which the two layouts swap) is typed.
// The window sees each switch as a run of map notices among the keys, in
// the order the server carried them out. A key the server carries out after
// a switch may have been chosen before the program could know of it, but
// the program keeps no more than a bounded number of key events outstanding
// and takes in every notice before choosing the next key: so a key may go
// to the other layout's code only within that many keys after a switch.
// Keys are judged by their code, not by what the window made of them: a
// window that misses a notice reads every later key with its old map.
TEST(program_end_to_end_plain, LayoutSwitchesMidScanMisTypeNoKeyAfterTheProgramKnew) {
  // Key presses that may still follow a switch the program has not read:
  // two rounds of its limit of outstanding key events (128, press and
  // release each), with room for a chord in flight.
  constexpr int MayFollowASwitch = 140;
  PrivateXvfb Server;
  Server.SetLayout("us");
  KeyRecorder Rec(Server, KEYREC_PATH);
  Program Quorvane(Server);
  std::mt19937 Random(25);
  std::string Text;
  for (int i = 0; i < 12000; ++i) Text += (Random() & 1) ? 'z' : 'y';
  Quorvane.Send(Text + "{F12}");
  // The first switch after the first key: the notice the server sends when
  // our keyboard device first sends a key is then apart from the switches.
  ASSERT_TRUE(WaitFor([&] { return Rec.Log().find("press\t") != std::string::npos; }));
  int Switches = 0;
  auto Done = [&] { return Rec.Log().find("\tF12\t") != std::string::npos; };
  while (!Done() && Switches < 16) Server.SetLayout(++Switches % 2 ? "de" : "us");
  Rec.EventsThrough("F12");
  ASSERT_GE(Switches, 2) << "the scan ended before the layout was switched twice";

  // The codes of z and y: 52 and 29 on the US layout, swapped on the German.
  auto CodeOf = [](bool German, char Ch) { return (Ch == 'z') != German ? 52u : 29u; };
  std::istringstream Lines(Rec.Log());
  std::string Line;
  bool German = false, Pressed = false;
  std::size_t Index = 0;
  int SinceSwitch = MayFollowASwitch, Late = 0, Seen = 0, Run = 0;
  while (std::getline(Lines, Line) && Index < Text.size()) {
    if (Line.rfind("mapping\t", 0) == 0) {
      // A new layout reaches a window as a run of three notices (the
      // keyboard and its devices); switches with no key between them (the
      // program starved on a busy machine) make one longer run, each three
      // a switch. Those before the first key are the server giving the
      // keyboard the map of the device that sends.
      if (Pressed && ++Run % 3 == 0) German = !German, SinceSwitch = 0, ++Seen;
      continue;
    }
    if (Line.rfind("press\t", 0) != 0) continue;
    EXPECT_EQ(Run % 3, 0) << "a run of " << Run << " notices before key " << Index;
    Pressed = true;
    Run = 0;
    std::vector<std::string> F;
    std::istringstream Fields(Line);
    for (std::string Field; std::getline(Fields, Field, '\t');) F.push_back(Field);
    if (F.size() < 4 || F[2] == "F12") continue;
    const char Want = Text[Index++];
    ++SinceSwitch;
    if (static_cast<unsigned>(std::stoul(F[1])) == CodeOf(German, Want)) continue;
    ++Late;
    EXPECT_LE(SinceSwitch, MayFollowASwitch)
        << "key " << Index << " for \"" << Want << "\" went to code " << F[1] << ", " << SinceSwitch
        << " keys after switch " << Seen;
  }
  EXPECT_EQ(Index, Text.size()) << "every character arrived as one key press";
  EXPECT_LE(Seen, Switches);
  std::cout << Switches << " switches, " << Late << " keys sent before the program knew of one\n";
}

INSTANTIATE_TEST_SUITE_P(layouts, program_end_to_end, ::testing::Values("us", "fr", "de"),
                         [](const auto& Info) { return std::string(Info.param); });

}  // namespace
