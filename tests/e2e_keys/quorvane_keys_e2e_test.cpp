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

INSTANTIATE_TEST_SUITE_P(layouts, program_end_to_end, ::testing::Values("us", "fr", "de"),
                         [](const auto& Info) { return std::string(Info.param); });

}  // namespace
