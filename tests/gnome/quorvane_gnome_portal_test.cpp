// The real program on GNOME's compositor with no setup: it types through the
// desktop portal's remote desktop once the user allows it in the portal's
// dialog. quorvane reads COM1 (a pseudo-terminal) and types into a GTK
// window on headless mutter under the US and German layouts; a character
// the layout lacks gives the box instead of being dropped; a user who
// refuses gets a box and exit code 1; a portal that goes away mid-session is
// reported, and the program still quits at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <regex>

#include "tests/gnome/gnome_session.h"
#include "tests/support/process/process.h"

namespace {

constexpr const char* PortalLine = "typing keys through the desktop portal's remote desktop";
// Everything on this desktop answers slowly on a loaded machine (mutter
// compiles its keymap for every new keyboard); these only bound a hang.
constexpr std::chrono::seconds Patience{120};

// The program with default settings (COM1) in the session's per-user
// folders, its port a pseudo-terminal; its Wayland requests logged, to see
// its boxes. Ended when destroyed.
class Program {
 public:
  explicit Program(const GnomeSession& Session) {
    auto Env = Session.Env();
    Env["SERLIB_COM1"] = Port.SlaveName();
    Env["WAYLAND_DEBUG"] = "client";
    LogPath = Session.Folder() + "/quorvane.log";
    Pid = StartProcess(QUORVANE_PATH, {}, Env, LogPath);
  }
  ~Program() {
    if (Pid > 0) StopProcess(Pid);
  }
  void Send(const std::string& Bytes) { Port.Write(Bytes); }
  // For failure messages: whether it reads its port.
  std::string PortState() const {
    return HoldsOpen(Pid, Port.SlaveName()) ? "it holds its port" : "it does not hold its port";
  }
  // Its own lines, without the Wayland requests.
  std::string Log() const {
    std::string Out, Line;
    std::istringstream In(ReadWholeFile(LogPath));
    while (std::getline(In, Line))
      if (Line.rfind("quorvane:", 0) == 0) Out += Line + "\n";
    return Out;
  }
  const std::string& WaylandLog() const { return LogPath; }
  bool Says(const std::string& Text) const {
    return WaitFor([&] { return Log().find(Text) != std::string::npos; }, Patience);
  }
  // How many of its boxes have been shown with the focus so far.
  std::size_t BoxesShown() const {
    static const std::regex Activated(R"(xdg_toplevel@[0-9]+\.configure\([0-9]+, [0-9]+, array\[4\]\))");
    std::string Raw = ReadWholeFile(LogPath);
    std::size_t N = 0;
    for (std::size_t At = Raw.find("set_title(\""); At != std::string::npos; At = Raw.find("set_title(\"", At + 1)) {
      if (Raw.compare(At, 20, "set_title(\"Configur") == 0) continue;
      std::size_t Next = Raw.find("set_title(\"", At + 1);
      if (std::regex_search(Raw.substr(At, Next == std::string::npos ? std::string::npos : Next - At), Activated)) ++N;
    }
    return N;
  }
  bool WaitBox(std::size_t Count) const {
    return WaitFor([&] { return BoxesShown() >= Count; }, Patience);
  }
  int WaitEnd() {
    std::optional<int> Rc = WaitExit(Pid, Patience);
    if (!Rc) return -1;
    Pid = -1;
    return *Rc;
  }
  int Quit() {
    kill(Pid, SIGTERM);
    return WaitEnd();
  }

 private:
  PseudoTerminal Port;
  std::string LogPath;
  pid_t Pid = -1;
};

// A session with the portal, the window and the program, the user having
// allowed the program to type.
struct Allowed {
  explicit Allowed(const std::string& Layout) : Session(Layout) {
    Session.StartPortal();
    Window = std::make_unique<TextRecorder>(Session);
    Quorvane = std::make_unique<Program>(Session);
    if (!Session.WaitForConsentDialog(Patience)) throw std::runtime_error("no consent dialog");
    // The switch that allows typing has the focus; Alt+S shares. The
    // dialog sometimes lets an Alt+S pass unanswered as it comes in: a user
    // presses it again until the dialog goes.
    Session.UserKeys({"space"}, Session.PortalLog());
    if (!WaitFor(
            [&] {
              Session.UserKeys({"Alt_L+s"}, Session.PortalLog());
              return WaitFor([&] { return Session.ConsentDialogClosed(); }, std::chrono::seconds(5));
            },
            Patience))
      throw std::runtime_error("the consent dialog did not close");
  }
  GnomeSession Session;
  std::unique_ptr<TextRecorder> Window;
  std::unique_ptr<Program> Quorvane;
};

struct Scan {
  const char* Bytes;     // as the reader sends them (Windows-1252)
  const char* Expected;  // the window's text after them (UTF-8)
};

class gnome_portal : public ::testing::TestWithParam<const char*> {};

TEST_P(gnome_portal, ScansArriveExactlyWithChordsAndNamedKeys) {
  Allowed A(GetParam());
  ASSERT_TRUE(A.Quorvane->Says(PortalLine)) << A.Quorvane->Log();
  const std::vector<Scan> Common = {
      {"Hello World 0123456789 qwertzuiopasdfghjklyxcvbnm", "Hello World 0123456789 qwertzuiopasdfghjklyxcvbnm"},
      {"+(ab)c{TAB}d~e{ENTER}", "ABc\td\ne\n"},
      {"abc{LEFT 2}X{END}Y{BS}Z{HOME}{DEL}", "XbcZ"},
      {"{+}{%}{(}{)}", "+%()"},
  };
  const std::vector<Scan> Us = {
      {"`-=[]\\;',./!@#$&*_:\"<>?|{{}{}}}{^}{~}", "`-=[]\\;',./!@#$&*_:\"<>?|{}}^~"},
  };
  const std::vector<Scan> De = {
      {"\xE4\xF6\xFC\xDF \xC4\xD6\xDC \xB0\xA7", "äöüß ÄÖÜ °§"},
      {"!\"$&/=?,.-;:_#'<>", "!\"$&/=?,.-;:_#'<>"},
  };
  std::vector<Scan> Scans = Common;
  for (const Scan& S : std::string(GetParam()) == "de" ? De : Us) Scans.push_back(S);
  for (const Scan& S : Scans) {
    // Control+A selects everything and Delete clears it: a chord and a
    // named key, before every scan. A scan of its own: a pseudo-terminal
    // on a loaded machine may hand one write over in two bursts, and a
    // burst that ends inside braces gives "No Close".
    A.Quorvane->Send("^a{DEL}");
    ASSERT_TRUE(A.Window->WaitText("", Patience)) << A.Window->Text();
    A.Quorvane->Send(S.Bytes);
    // The first scan that does not arrive ends the test: the next ones would
    // each wait out the patience too.
    ASSERT_TRUE(A.Window->WaitText(S.Expected, Patience))
        << "sent: " << S.Bytes << "\ngot:  " << A.Window->Text() << "\n" << A.Quorvane->Log()
        << A.Quorvane->PortState() << "\nthe window's log:\n" << A.Window->Log();
  }
  // A character this layout lacks gives the box; the rest of the scan is
  // typed once the user has closed it. The keys before it are a scan of
  // their own: keys through the portal are still on their way to the
  // compositor when the program has sent them, and a box that comes first
  // would take them.
  A.Quorvane->Send("^a{DEL}");
  ASSERT_TRUE(A.Window->WaitText("", Patience)) << A.Window->Text();
  A.Quorvane->Send("x");
  ASSERT_TRUE(A.Window->WaitText("x", Patience)) << A.Window->Text();
  A.Quorvane->Send("\x8Cy");
  ASSERT_TRUE(A.Quorvane->WaitBox(1)) << A.Quorvane->Log();
  A.Session.UserKeys({"Return"}, A.Quorvane->WaylandLog());
  EXPECT_TRUE(A.Window->WaitText("xy", Patience)) << A.Window->Text();
  EXPECT_EQ(A.Quorvane->Quit(), 0) << A.Quorvane->Log();
}

INSTANTIATE_TEST_SUITE_P(layouts, gnome_portal, ::testing::Values("us", "de"),
                         [](const auto& Info) { return std::string(Info.param); });

TEST(gnome_portal_consent, RefusedGivesABoxAndExitCodeOne) {
  GnomeSession Session("us");
  Session.StartPortal();
  Program Quorvane(Session);
  ASSERT_TRUE(Session.WaitForConsentDialog(Patience));
  // Past the switch and Share, to Cancel.
  Session.UserKeys({"Tab", "Tab", "space"}, Session.PortalLog());
  ASSERT_TRUE(Quorvane.Says("did not allow Quorvane to type")) << Quorvane.Log();
  ASSERT_TRUE(Quorvane.WaitBox(1)) << Quorvane.Log();
  Session.UserKeys({"Return"}, Quorvane.WaylandLog());
  EXPECT_EQ(Quorvane.WaitEnd(), 1) << Quorvane.Log();
}

TEST(gnome_portal_consent, PortalGoneMidSessionIsReportedAndTheProgramStillQuits) {
  Allowed A("us");
  ASSERT_TRUE(A.Quorvane->Says(PortalLine)) << A.Quorvane->Log();
  A.Quorvane->Send("abc");
  ASSERT_TRUE(A.Window->WaitText("abc", Patience)) << A.Window->Text();
  A.Session.KillPortal();
  A.Quorvane->Send("def");
  EXPECT_TRUE(A.Quorvane->Says("keys are no longer typed")) << A.Quorvane->Log();
  EXPECT_TRUE(A.Quorvane->WaitBox(1)) << A.Quorvane->Log();
  EXPECT_EQ(A.Window->Text(), "abc");
  EXPECT_EQ(A.Quorvane->Quit(), 0) << A.Quorvane->Log();
}

}  // namespace
