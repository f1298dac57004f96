// The real quorvane program, started as a user's session would start it,
// with its serial port on a pseudo-terminal and its settings in a temporary
// folder.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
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

#include "tests/x11_harness/x11_harness.h"
#ifdef QUORVANE_APP_NEEDS_DISPLAY
#include "tests/x11_harness/gui_session.h"
#endif

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& Path) {
  std::ifstream In(Path);
  std::stringstream s;
  s << In.rdbuf();
  return s.str();
}

// One run of the program: a fresh settings folder, a pseudo-terminal as
// COM1, and the child's standard error in a file.
class ProgramRun {
 public:
  ProgramRun() {
    char Template[] = "/tmp/quorvane-app-XXXXXX";
    Dir = mkdtemp(Template);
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
    close(Slave);
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
  }

  // The test's environment with this run's settings folder, port and
  // display; serial settings of the test's own environment left out.
  std::map<std::string, std::string> Env() const {
    std::map<std::string, std::string> e;
    for (char** p = environ; *p; ++p) {
      std::string v = *p;
      if (v.rfind("SERLIB_", 0) == 0) e[v.substr(0, v.find('='))] = "";
    }
    e["XDG_CONFIG_HOME"] = Dir.string();
    e["SERLIB_COM1"] = SlaveName;
#ifdef QUORVANE_APP_NEEDS_DISPLAY
    e["DISPLAY"] = Session->Display();
#else
    e["DISPLAY"] = "";
#endif
    return e;
  }

  // Runs a program to its end with this run's environment; its exit code.
  int RunTool(const std::vector<std::string>& Argv) const {
    const pid_t p = Spawn(Argv, Dir / "tool.err");
    const auto Code = ::WaitExit(p, 10s);
    if (!Code) StopProcess(p);
    return Code.value_or(-1);
  }

  void Start() { Pid = Spawn({QUORVANE_BIN}, Dir / "stderr"); }

  // Exit code, 128 + signal, or nothing when it has not ended in time.
  std::optional<int> WaitExit(std::chrono::milliseconds Timeout = 10s) {
    auto r = ::WaitExit(Pid, Timeout);
    if (r) Pid = -1;
    return r;
  }

  std::string Stderr() const { return ReadFile(Dir / "stderr"); }

  // The error box waits for its answer on a desktop (the headless one answers
  // by itself): true once it has been seen and answered.
  bool AnswerErrorBox() {
#ifdef QUORVANE_APP_NEEDS_DISPLAY
    if (!WaitFor([&] { return Session->FindWindow("Quorvane").has_value(); })) return false;
    Session->Key("Return");
#endif
    return true;
  }

  termios PortState() const {
    termios t{};
    tcgetattr(Slave, &t);
    return t;
  }
  // serlib puts the line into raw mode when it opens the port.
  bool PortOpened() const { return (PortState().c_lflag & ICANON) == 0; }
  // Bytes written to the port that no one has read yet.
  int Unread() const {
    int n = 0;
    ioctl(Slave, FIONREAD, &n);
    return n;
  }
  // Writes what the line takes now; the number of bytes written.
  std::size_t Feed(const std::string& Bytes) const {
    const ssize_t n = write(Master, Bytes.data(), Bytes.size());
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  pid_t Pid = -1;
  fs::path Dir;

 private:
  pid_t Spawn(const std::vector<std::string>& Argv, const fs::path& ErrPath) const {
    ProcessOptions Options;
    Options.Env = Env();
    Options.StderrPath = ErrPath.string();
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
      << ReadFile(Run.Dir / "tool.err");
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

}  // namespace
