// The real quorvane program, started as a user's session would start it,
// with its serial port on a pseudo-terminal and its settings in a temporary
// folder.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process/process.h"
#ifdef QUORVANE_APP_NEEDS_DISPLAY
#include "tests/support/x11/gui_session.h"
#endif

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One run of the program: a fresh settings folder, a pseudo-terminal as
// COM1, and the child's standard error in a file.
class ProgramRun {
 public:
  ProgramRun() {
    Dir = MakeTestDir("app");
    termios Cooked{};
    cfmakeraw(&Cooked);
    Cooked.c_lflag |= ICANON;  // unlike anything serlib sets, so its open shows
    cfsetispeed(&Cooked, B38400);
    cfsetospeed(&Cooked, B38400);
    char Name[256];
    if (openpty(&Master, &Slave, Name, &Cooked, nullptr) != 0) throw std::runtime_error("openpty failed");
    fcntl(Master, F_SETFD, FD_CLOEXEC);
    // Feeding never blocks, so a reader that stopped cannot hang a test.
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    fcntl(Slave, F_SETFD, FD_CLOEXEC);
    SlaveName = Name;
#ifdef QUORVANE_APP_NEEDS_DISPLAY
    Session = std::make_unique<GuiSession>();
#endif
  }
  ~ProgramRun() {
    StopProcess(Pid);
    close(Master);
    if (Slave >= 0) close(Slave);
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
  }

  // The test's environment with this run's settings folder, session lock,
  // port and display; serial settings of the test's own environment left
  // out; then Extra.
  std::map<std::string, std::string> Env() const {
    std::map<std::string, std::string> e;
    for (char** p = environ; *p; ++p) {
      std::string v = *p;
      if (v.rfind("SERLIB_", 0) == 0) e[v.substr(0, v.find('='))] = "";
    }
    e["XDG_CONFIG_HOME"] = Dir.string();
    e["XDG_RUNTIME_DIR"] = Dir.string();
    e["SERLIB_COM1"] = SlaveName;
#ifdef QUORVANE_APP_NEEDS_DISPLAY
    e["DISPLAY"] = Session->Display();
#else
    e["DISPLAY"] = "";
#endif
    for (const auto& [Name, Value] : Extra) e[Name] = Value;
    return e;
  }

  // Runs a program to its end with this run's environment; its exit code.
  int RunTool(const std::vector<std::string>& Argv) const {
    const pid_t p = Spawn(Argv, Dir / "tool.err");
    const auto Code = ::WaitExit(p, 10s);
    if (!Code) StopProcess(p);
    return Code.value_or(-1);
  }

  // The test lets go of the port first, unless it plays another program
  // that holds it (HoldPort): the driver refuses a port in use.
  void Start(const std::vector<std::string>& Args = {}) {
    LetGoOfPort();
    std::vector<std::string> Argv = RunAs;
    Argv.push_back(Program);
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    Pid = Spawn(Argv, Dir / "stderr");
  }

  struct Answer {
    std::optional<int> Code;
    std::string Out, Err;
  };
  // Runs quorvane with Args to its end, without a display (as RunAs, from
  // Program, as Start does).
  Answer RunOptions(const std::vector<std::string>& Args) {
    LetGoOfPort();
    std::vector<std::string> Argv = RunAs;
    Argv.push_back(Program);
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    auto Saved = Extra;
    Extra["DISPLAY"] = "";
    fs::remove(Dir / "options.err");
    fs::remove(Dir / "options.out");
    const pid_t p = Spawn(Argv, Dir / "options.err", Dir / "options.out");
    Extra = Saved;
    Answer A;
    A.Code = ::WaitExit(p, 10s);
    if (!A.Code) StopProcess(p);
    A.Out = ReadWholeFile(Dir / "options.out");
    A.Err = ReadWholeFile(Dir / "options.err");
    return A;
  }

  // Exit code, 128 + signal, or nothing when it has not ended in time.
  std::optional<int> WaitExit(std::chrono::milliseconds Timeout = 10s) {
    auto r = ::WaitExit(Pid, Timeout);
    if (r) Pid = -1;
    return r;
  }

  // A superuser opens any port, so tests of what an ordinary user meets run
  // the program as "nobody", from a copy in the run's folder laid out as in
  // the build: the build tree may be in a folder only its owner can enter
  // (a clone under mktemp -d), and then "nobody" cannot load serlib from it.
  // Without superuser rights the tests run as themselves.
  void RunAsNobody() {
    if (geteuid() != 0) return;
    (void)!chown(Dir.c_str(), 65534, 65534);
    RunAs = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    const fs::path Built = QUORVANE_BIN;
    fs::create_directories(Dir / "bin");
    fs::create_directories(Dir / "lib");
    fs::copy_file(Built, Dir / "bin" / Built.filename(), fs::copy_options::skip_existing);
    fs::copy_file(Built.parent_path() / ".." / "lib" / "libserlib.so", Dir / "lib" / "libserlib.so",
                  fs::copy_options::skip_existing);
    Program = (Dir / "bin" / Built.filename()).string();
  }

  std::string Stderr() const { return ReadWholeFile(Dir / "stderr"); }
  const std::string& PortPath() const { return SlaveName; }
  // Terminal settings set here reach the slave.
  int PortFd() const { return Master; }

  // The error box waits for its answer on a desktop (the headless one answers
  // by itself): true once it has been seen and answered.
  bool AnswerErrorBox() {
#ifdef QUORVANE_APP_NEEDS_DISPLAY
    if (!WaitFor([&] { return Session->FindWindow("Quorvane").has_value(); })) return false;
    Session->Key("Return");
#endif
    return true;
  }

  // Through the master: the terminal settings asked of a master are its
  // slave's.
  termios PortState() const {
    termios t{};
    tcgetattr(Master, &t);
    return t;
  }
  // serlib puts the line into raw mode when it opens the port.
  bool PortOpened() const { return (PortState().c_lflag & ICANON) == 0; }
  // Bytes written to the port that no one has read yet; -1 when the port
  // cannot be looked at (only a superuser gets past the driver's exclusive
  // mode).
  int Unread() const {
    const int Fd = open(SlaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) return -1;
    int n = 0;
    ioctl(Fd, FIONREAD, &n);
    close(Fd);
    return n;
  }
  // Whether the terminal is in exclusive mode; nullopt when it cannot be
  // looked at.
  std::optional<bool> Exclusive() const {
    const int Fd = open(SlaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) return std::nullopt;
    int On = 0;
    const bool Asked = ioctl(Fd, TIOCGEXCL, &On) == 0;
    close(Fd);
    if (!Asked) return std::nullopt;
    return On != 0;
  }
  // Writes what the line takes now; the number of bytes written.
  std::size_t Feed(const std::string& Bytes) const {
    const ssize_t n = write(Master, Bytes.data(), Bytes.size());
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  pid_t Pid = -1;
  fs::path Dir;
  // Variables to set for the program (an empty value removes one), and a
  // command that runs it as another user.
  std::map<std::string, std::string> Extra;
  std::vector<std::string> RunAs;
  std::string Program = QUORVANE_BIN;  // what Start runs
  bool HoldPort = false;

 private:
  void LetGoOfPort() {
    if (!HoldPort && Slave >= 0) {
      close(Slave);
      Slave = -1;
    }
  }
  pid_t Spawn(const std::vector<std::string>& Argv, const fs::path& ErrPath, const fs::path& OutPath = {}) const {
    ProcessOptions Options;
    Options.Env = Env();
    Options.StderrPath = ErrPath.string();
    Options.StdoutPath = OutPath.string();
    return StartProcess(Argv, Options);
  }

  int Master = -1;
  int Slave = -1;
  std::string SlaveName;
#ifdef QUORVANE_APP_NEEDS_DISPLAY
  std::unique_ptr<GuiSession> Session;
#endif
};

TEST(program, DefaultSettingsReachTheReader) {
  ProgramRun Run;
  Run.Start();
  ASSERT_TRUE(WaitFor([&] { return Run.PortOpened(); })) << Run.Stderr();
  const termios t = Run.PortState();
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  // The reader takes what arrives.
  Run.Feed("abc\r");
  EXPECT_TRUE(WaitFor([&] { return Run.Unread() == 0; }));
  EXPECT_FALSE(Run.WaitExit(0ms).has_value());  // still running
  kill(Run.Pid, SIGTERM);
  EXPECT_EQ(Run.WaitExit(), 0);
}

TEST(program, ADwordComPortEndsStartUpBeforeThePortIsOpened) {
  ProgramRun Run;
  ASSERT_EQ(Run.RunTool({QUORVANE_REG, "set", "HKCU\\Software\\Brastovel\\Quorvane", "ComPort", "REG_DWORD",
                         "01000000"}),
            0)
      << ReadWholeFile(Run.Dir / "tool.err");
  Run.Start();
  ASSERT_TRUE(Run.AnswerErrorBox()) << Run.Stderr();
  EXPECT_EQ(Run.WaitExit(), 1);
  EXPECT_NE(Run.Stderr().find("Invalid data type for 'ComPort'"), std::string::npos) << Run.Stderr();
  EXPECT_FALSE(Run.PortOpened());
}

TEST(program, QuitSignalsEndItWithZero) {
  for (int Signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(Signal));
    ProgramRun Run;
    Run.Start();
    ASSERT_TRUE(WaitFor([&] { return Run.PortOpened(); })) << Run.Stderr();
    kill(Run.Pid, Signal);
    EXPECT_EQ(Run.WaitExit(), 0) << Run.Stderr();
  }
}

TEST(program, QuitInTheMiddleOfALongBurstExitsWithZero) {
  // Plain letters, key names and groups: a burst that keeps the reader busy
  // typing when the quit arrives.
  std::string Burst;
  while (Burst.size() < 3000) Burst += "abcdefghij{TAB}+(xyz)~";
  for (int Start = 0; Start < 50; ++Start) {
    SCOPED_TRACE("start " + std::to_string(Start));
    ProgramRun Run;
    Run.Start();
    ASSERT_TRUE(WaitFor([&] { return Run.PortOpened(); })) << Run.Stderr();
    const std::size_t Fed = Run.Feed(Burst);
    ASSERT_GT(Fed, 0u);
    // Quit once the reader has begun to take the burst.
    ASSERT_TRUE(WaitFor([&] { return Run.Unread() < static_cast<int>(Fed); }));
    kill(Run.Pid, Start % 2 ? SIGINT : SIGTERM);
    Run.Feed(Burst);  // and keep it coming while the program ends
    const auto Code = Run.WaitExit();
    ASSERT_TRUE(Code.has_value());
    ASSERT_EQ(*Code, 0) << Run.Stderr();
  }
}

// The options answer without a display and start nothing.
TEST(command_line, OptionsAnswerWithoutADisplay) {
  ProgramRun Run;
  const std::string Config = Run.Dir.string();
  struct Case {
    std::vector<std::string> Args;
    int Code;
    std::vector<std::string> InOut, InErr;
  } Cases[] = {
      {{"--help"},
       0,
       {"Usage: quorvane [OPTION]", "--list-ports", "--x11", "--autostart", "WAYLAND_DISPLAY", Config + "/quorvane/registry", Config + "/serlib/ports",
        Config + "/quorvane.lock", "SERLIB_COM<n>", "SERLIB_GAP_MS", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "DISPLAY"},
       {}},
      {{"-h"}, 0, {"Usage: quorvane [OPTION]"}, {}},
      {{"--version"}, 0, {"quorvane " QUORVANE_VERSION "\n"}, {}},
      {{"-V"}, 0, {"quorvane " QUORVANE_VERSION "\n"}, {}},
      {{"--frobnicate"}, 2, {}, {"quorvane: unrecognized option '--frobnicate'\n", "Usage: quorvane [OPTION]"}},
      {{"-x"}, 2, {}, {"quorvane: invalid option -- 'x'\n", "Usage: quorvane [OPTION]"}},
      {{"--help=yes"}, 2, {}, {"quorvane: option '--help' doesn't allow an argument\n", "Usage: quorvane [OPTION]"}},
      {{"COM3"}, 2, {}, {"quorvane: unexpected argument 'COM3'\n", "Usage: quorvane [OPTION]"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args[0]);
    auto A = Run.RunOptions(C.Args);
    EXPECT_EQ(A.Code, C.Code) << A.Err;
    for (const auto& Text : C.InOut) EXPECT_NE(A.Out.find(Text), std::string::npos) << Text << " not in:\n" << A.Out;
    for (const auto& Text : C.InErr) EXPECT_NE(A.Err.find(Text), std::string::npos) << Text << " not in:\n" << A.Err;
    if (C.Code == 2) {
      EXPECT_EQ(A.Out, "") << "usage errors go to stderr only";
      // One prefix for every message, not the path the program was run by.
      EXPECT_EQ(A.Err.rfind("quorvane: ", 0), 0u) << A.Err;
      EXPECT_EQ(A.Err.find(QUORVANE_BIN), std::string::npos) << A.Err;
    }
  }
  EXPECT_FALSE(Run.PortOpened()) << "no option opens the port";
}

TEST(command_line, ListPortsTellsEachPortsDeviceAndWhereItComesFrom) {
  ProgramRun Run;
  fs::create_directories(Run.Dir / "serlib");
  std::ofstream(Run.Dir / "serlib" / "ports") << "# readers\nCOM2=/dev/quorvane-unplugged\nCOM3=/dev/null\n";
  auto A = Run.RunOptions({"--list-ports"});
  ASSERT_EQ(A.Code, 0) << A.Out << A.Err;
  const std::string File = (Run.Dir / "serlib" / "ports").string();
  // The line of a port: its device, its state and where it comes from.
  auto LineOf = [&](const std::string& Port) {
    std::istringstream Lines(A.Out);
    for (std::string Line; std::getline(Lines, Line);)
      if (Line.rfind("  " + Port + "  ", 0) == 0) return Line;
    return std::string();
  };
  struct Case {
    const char* Port;
    std::string Device, State, From;
  } Cases[] = {
      {"COM1", Run.PortPath(), " ready ", "(SERLIB_COM1)"},
      {"COM2", "/dev/quorvane-unplugged", " missing ", "(" + File + " line 2)"},
      {"COM3", "/dev/null", " not a terminal ", "(" + File + " line 3)"},
      {"COM9", "/dev/ttyS8", " ", "(default)"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Port);
    const std::string Line = LineOf(C.Port);
    EXPECT_EQ(Line.find("  " + std::string(C.Port) + "  " + C.Device + " "), 0u) << A.Out;
    EXPECT_NE(Line.find(C.State), std::string::npos) << Line;
    EXPECT_EQ(Line.size() - Line.rfind(C.From), C.From.size()) << Line;
  }
  EXPECT_NE(A.Out.find("\nSerial devices present:\n"), std::string::npos) << A.Out;
  const auto Library = A.Out.find("\nSerial library: /");
  ASSERT_NE(Library, std::string::npos) << A.Out;
  EXPECT_NE(A.Out.find("libserlib.so\n", Library), std::string::npos) << A.Out;
}

TEST(program, ASecondStartInTheSessionEndsAtOnceAndACrashFreesTheLock) {
  ProgramRun Run;
  Run.Start();
  ASSERT_TRUE(WaitFor([&] { return Run.PortOpened(); })) << Run.Stderr();
  const pid_t First = Run.Pid;

  // The second: same session, same settings. It says so and ends with 0.
  ProgramRun::Answer Second;
  {
    Run.Pid = -1;
    Run.Start();
    Second.Code = Run.WaitExit();
    Second.Err = Run.Stderr();
  }
  EXPECT_EQ(Second.Code, 0) << Second.Err;
  EXPECT_NE(Second.Err.find("already running in this session (process " + std::to_string(First) + ")"),
            std::string::npos)
      << Second.Err;
  EXPECT_EQ(waitpid(First, nullptr, WNOHANG), 0) << "the first one still runs";

  // A crash of the first leaves nothing behind that blocks the next start.
  kill(First, SIGKILL);
  ASSERT_EQ(waitpid(First, nullptr, 0), First);
  struct termios Cooked = Run.PortState();
  Cooked.c_lflag |= ICANON;
  tcsetattr(Run.PortFd(), TCSANOW, &Cooked);
  Run.Start();
  EXPECT_TRUE(WaitFor([&] { return Run.PortOpened(); })) << Run.Stderr();
  kill(Run.Pid, SIGTERM);
  EXPECT_EQ(Run.WaitExit(), 0);
}

// The port-open failure: the box and stderr keep the first line and add one
// that names the device and the reason. The program stays up.
TEST(program, PortErrorsNameTheDeviceAndTheReason) {
  const std::string FirstLine = "N\xC3\xA3o \xC3\xA9 poss\xC3\xADvel acessar porta de comunica\xC3\xA7\xC3\xA3o 1\n";
  enum Kind { Missing, NoAccess, HeldByAnother, LeftExclusive, NotTerminal };
  for (Kind K : {Missing, NoAccess, HeldByAnother, LeftExclusive, NotTerminal}) {
    SCOPED_TRACE(K);
    ProgramRun Run;
    std::string Device = Run.PortPath(), Expected;
    std::vector<std::string> Not;
    switch (K) {
      case Missing:
        Device = "/dev/quorvane-no-such-device";
        Expected = "O dispositivo " + Device + " n\xC3\xA3o existe";
        break;
      case NoAccess:
        // A device node no group may open: mode 000, as root's 0600 of
        // /dev/ttyS0 on this kind of machine. Joining its group would not
        // help, so no group is advised.
        ASSERT_EQ(chmod(Device.c_str(), 0), 0);
        Run.RunAsNobody();
        Expected = "Sem permiss\xC3\xA3o para abrir " + Device + ": s\xC3\xB3 root pode abri-lo";
        Not = {"usermod", "entre no grupo"};
        break;
      case HeldByAnother:
        // Another program reads the port, opened before the driver without
        // exclusive mode (this test): it would take part of every scan.
        Run.HoldPort = true;
        Expected = Device + " est\xC3\xA1 em uso por outro programa: ";
        break;
      case LeftExclusive: {
        // Exclusive mode left behind by a program that has ended: busy, with
        // nobody to name.
        const int Fd = open(Device.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(Fd, 0);
        ASSERT_EQ(ioctl(Fd, TIOCEXCL), 0);
        close(Fd);
        Run.RunAsNobody();
        ASSERT_EQ(chmod(Device.c_str(), 0666), 0);
        Expected = Device + " est\xC3\xA1 ocupado, mas nenhum programa seu o tem aberto";
        break;
      }
      case NotTerminal:
        Device = "/dev/null";
        Expected = "/dev/null n\xC3\xA3o \xC3\xA9 uma porta serial";
        break;
    }
    Run.Extra["SERLIB_COM1"] = Device;
    Run.Start();
    ASSERT_TRUE(Run.AnswerErrorBox()) << Run.Stderr();
    ASSERT_TRUE(WaitFor([&] { return Run.Stderr().find(FirstLine) != std::string::npos; })) << Run.Stderr();
    const std::string Err = Run.Stderr();
    const auto Second = Err.substr(Err.find(FirstLine) + FirstLine.size());
    EXPECT_EQ(Second.rfind(Expected, 0), 0u) << Err;
    for (const auto& Text : Not) EXPECT_EQ(Second.find(Text), std::string::npos) << Err;
    if (K == HeldByAnother) {
      EXPECT_NE(Second.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << Err;
    }
    EXPECT_FALSE(Run.WaitExit(0ms).has_value()) << "the program stays up: " << Err;
    if (K == NoAccess) {
      // --list-ports gives the same reason.
      const auto A = Run.RunOptions({"--list-ports"});
      EXPECT_NE(A.Out.find("no permission (only root may open it"), std::string::npos) << A.Out << A.Err;
      EXPECT_EQ(A.Out.find("join"), std::string::npos) << A.Out;
    }
    kill(Run.Pid, SIGTERM);
    EXPECT_EQ(Run.WaitExit(), 0) << Run.Stderr();
  }
}

// Exclusive mode belongs to the terminal, and on a pseudo-terminal or a
// virtual port it outlives the program: the next start as the same user
// found the port "in use by another program" with nobody named.
TEST(program, ThePortIsNotLeftExclusiveWhenTheProgramEnds) {
  for (int Signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(Signal));
    ProgramRun Run;
    Run.Start();
    ASSERT_TRUE(WaitFor([&] { return Run.PortOpened(); })) << Run.Stderr();
    const auto While = Run.Exclusive();
    if (!While) GTEST_SKIP() << "only a superuser can look past the driver's exclusive mode";
    EXPECT_TRUE(*While);
    kill(Run.Pid, Signal);
    EXPECT_EQ(Run.WaitExit(), 0) << Run.Stderr();
    EXPECT_EQ(Run.Exclusive(), std::optional<bool>(false));
  }
}

// A reader plugged in after the driver started: at a start with the
// session (--autostart) quietly, with one line on stderr; at any other
// start after the box. Either way the port opens when its link appears.
TEST(program, AMissingPortIsOpenedWhenItsLinkAppears) {
  for (bool Autostart : {true, false}) {
    SCOPED_TRACE(Autostart ? "--autostart" : "plain start");
    ProgramRun Run;
    const fs::path Link = Run.Dir / "by-id" / "usb-reader";
    Run.Extra["SERLIB_COM1"] = Link.string();
    Run.Start(Autostart ? std::vector<std::string>{"--autostart"} : std::vector<std::string>{});
    const std::string Waiting = Autostart ? "quorvane: COM1 (" + Link.string() + ") is not there; waiting for it\n"
                                          : "quorvane: waiting for COM1 (" + Link.string() + ") to appear";
    if (!Autostart) {
      ASSERT_TRUE(Run.AnswerErrorBox()) << Run.Stderr();
    }
    ASSERT_TRUE(WaitFor([&] { return Run.Stderr().find(Waiting) != std::string::npos; })) << Run.Stderr();
    if (Autostart) {
      const std::string Err = Run.Stderr();
      EXPECT_EQ(Err.find("COM1"), Err.rfind("COM1")) << "one line: " << Err;
      EXPECT_EQ(Err.find("N\xC3\xA3o \xC3\xA9 poss\xC3\xADvel"), std::string::npos) << "no box: " << Err;
    }
    fs::create_directories(Link.parent_path());
    fs::create_symlink(Run.PortPath(), Link);
    ASSERT_TRUE(WaitFor([&] { return Run.PortOpened(); })) << Run.Stderr();
    EXPECT_TRUE(WaitFor([&] { return Run.Stderr().find("is here; reading it") != std::string::npos; }))
        << Run.Stderr();
    kill(Run.Pid, SIGTERM);
    EXPECT_EQ(Run.WaitExit(), 0) << Run.Stderr();
  }
}

// Permission given later (a group, mode or ACL changed on the node, as an
// administrator's udev rule does when the reader is plugged in again): the
// driver that showed the box opens the port then, without a new start.
TEST(program, APortThisUserMayNotOpenIsOpenedOnceAccessIsGiven) {
  ProgramRun Run;
  ASSERT_EQ(chmod(Run.PortPath().c_str(), 0), 0);
  Run.RunAsNobody();
  Run.Start();
  ASSERT_TRUE(Run.AnswerErrorBox()) << Run.Stderr();
  ASSERT_TRUE(WaitFor([&] { return Run.Stderr().find("to let this user in") != std::string::npos; })) << Run.Stderr();
  EXPECT_FALSE(Run.PortOpened());
  ASSERT_EQ(chmod(Run.PortPath().c_str(), 0666), 0);
  ASSERT_TRUE(WaitFor([&] { return Run.PortOpened(); })) << Run.Stderr();
  EXPECT_TRUE(WaitFor([&] { return Run.Stderr().find("is here; reading it") != std::string::npos; })) << Run.Stderr();
  kill(Run.Pid, SIGTERM);
  EXPECT_EQ(Run.WaitExit(), 0) << Run.Stderr();
}

}  // namespace
