// quorvane --monitor on a pseudo-terminal, as a user setting up a reader
// runs it: no display, a line per scan, nothing typed, Ctrl+C ends it; and
// --set and --show-settings.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/process/process.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) Out.push_back(L);
  return Out;
}

class monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = MakeTestDir();
    Env = {{"XDG_CONFIG_HOME", Dir + "/config"}, {"XDG_CONFIG_DIRS", Dir + "/none"}, {"HOME", Dir},
           {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  }
  void TearDown() override {
    if (Pid > 0) StopProcess(Pid);
    std::error_code Ignored;
    std::filesystem::remove_all(Dir, Ignored);
  }
  void Set(const std::string& Assignment) {
    ASSERT_EQ(RunToEnd(QUORVANE_PATH, {"--set", Assignment}, Env, Dir + "/set.log"), 0) << ReadWholeFile(Dir + "/set.log");
  }
  void Start(const std::vector<std::string>& Args) {
    ProcessOptions O;
    O.Env = Env;
    O.StdoutPath = Dir + "/out";
    O.StderrPath = Dir + "/err";
    std::vector<std::string> Argv = {QUORVANE_PATH, "--monitor"};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    Pid = StartProcess(Argv, O);
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(Dir + "/err").find("watching") != std::string::npos; }, 30s))
        << ReadWholeFile(Dir + "/err");
  }
  // The Count-th line of output, once it is there.
  std::string Line(std::size_t Count) {
    std::vector<std::string> L;
    EXPECT_TRUE(WaitFor([&] { return (L = Lines(ReadWholeFile(Dir + "/out"))).size() >= Count; }, 30s))
        << ReadWholeFile(Dir + "/out") << ReadWholeFile(Dir + "/err");
    return L.size() >= Count ? L[Count - 1] : "";
  }
  // The line without its time.
  static std::string Untimed(const std::string& Line) { return Line.size() > 13 ? Line.substr(13) : Line; }

  std::string Dir;
  std::map<std::string, std::string> Env;
  pid_t Pid = -1;
};

TEST_F(monitor, ShowsEachScanAsBytesTextAndKeysAndEndsWithZeroOnCtrlC) {
  PseudoTerminal Port;
  Env["SERLIB_COM1"] = Port.SlaveName();
  Set("Encoding=auto");
  Set("Chords=safe");
  Start({});
  const struct {
    std::string Bytes, Line;
  } Scans[] = {
      {"Pre\xC3\xA7o~", "| 50 72 65 C3 A7 6F 7E | \"Pre\xC3\xA7o~\" (utf-8) | Shift+p r e \xC3\xA7 o Return"},
      {"^%tx\r\n\x1B[2J", "| 5E 25 74 78 0D 0A 1B 5B 32 4A | \"^%tx\\r\\n\\x1B[2J\" (windows-1252) | "
                          "[refused Ctrl+Alt+t] x Return [refused Ctrl+Return] Escape [ 2 Shift+j"},
      {"{XYZ}{TAB x}a", "| 7B 58 59 5A 7D 7B 54 41 42 20 78 7D 61 | \"{XYZ}{TAB x}a\" (windows-1252) | "
                        "[box \"Invalid Key Name\"] [error \"'X' is not a valid integer value\": the rest of the scan "
                        "is dropped]"},
  };
  std::size_t N = 0;
  for (const auto& S : Scans) {
    Port.Write(S.Bytes);
    EXPECT_EQ(Untimed(Line(++N)), S.Line);
  }
  // A change of settings is taken at the next scan, as in the driver.
  Set("Mode=text");
  Port.Write("40% {A}\n");
  EXPECT_EQ(Untimed(Line(++N)), "| 34 30 25 20 7B 41 7D 0A | \"40% {A}\\n\" (windows-1252) | "
                                "4 0 Shift+5 Space Shift+[ Shift+a Shift+] Return");
  kill(Pid, SIGINT);
  EXPECT_EQ(WaitExit(Pid, 10s), std::optional<int>(0));
  Pid = -1;
}

TEST_F(monitor, WatchesThePortGivenAndSaysWhyAPortCannotBeOpened) {
  PseudoTerminal Port;
  Env["SERLIB_COM2"] = Port.SlaveName();
  Env["SERLIB_COM3"] = Dir + "/no-such-device";
  Start({"COM2"});
  Port.Write("ok");
  EXPECT_EQ(Untimed(Line(1)), "| 6F 6B | \"ok\" | o k");
  kill(Pid, SIGTERM);
  EXPECT_EQ(WaitExit(Pid, 10s), std::optional<int>(0));
  Pid = -1;

  EXPECT_EQ(RunToEnd(QUORVANE_PATH, {"--monitor=com3"}, Env, Dir + "/com3.log"), std::optional<int>(1));
  const std::string Told = ReadWholeFile(Dir + "/com3.log");
  EXPECT_NE(Told.find("comunica\xC3\xA7\xC3\xA3o 3"), std::string::npos) << Told;
  EXPECT_NE(Told.find("no-such-device"), std::string::npos) << Told;
  EXPECT_EQ(RunToEnd(QUORVANE_PATH, {"--monitor", "COM10"}, Env, Dir + "/com10.log"), std::optional<int>(2));
}

// A program still running after its test let go of the terminal keeps
// waiting for its port to come back, as for a reader plugged in again; the
// kernel gives the freed terminal's number to the next one opened, which
// must stay the next test's.
TEST_F(monitor, AProgramEndedLateDoesNotTakeTheNextTestsPort) {
  auto Earlier = std::make_unique<PseudoTerminal>();
  Env["SERLIB_COM1"] = Earlier->SlaveName();
  Start({});
  ASSERT_TRUE(WaitFor([&] { return HoldsOpen(Pid, Earlier->SlaveName()); }, 30s));
  const std::string Device = std::filesystem::canonical(Earlier->SlaveName());
  Earlier.reset();
  // The number is free once it has closed its end too.
  ASSERT_TRUE(WaitFor([&] { return !HoldsOpen(Pid, Device); }, 30s));

  PseudoTerminal Next;
  // It tries again a second after it lost the port; five give it time to.
  EXPECT_FALSE(WaitFor([&] { return HoldsOpen(Pid, Next.SlaveName()); }, 5s)) << "it took the next terminal";
  ProcessOptions O;
  O.Env = Env;
  O.Env["SERLIB_COM1"] = Next.SlaveName();
  O.StdoutPath = Dir + "/next.out";
  O.StderrPath = Dir + "/next.err";
  const pid_t Reader = StartProcess({QUORVANE_PATH, "--monitor"}, O);
  const bool Opened = WaitFor([&] { return HoldsOpen(Reader, Next.SlaveName()); }, 30s);
  Next.Write("ok");
  const bool Read = Opened && WaitFor([&] { return ReadWholeFile(Dir + "/next.out").find("\"ok\"") != std::string::npos; }, 30s);
  StopProcess(Reader);
  EXPECT_TRUE(Read) << ReadWholeFile(Dir + "/next.err");
}

TEST_F(monitor, SetChecksEveryValueBeforeStoringAnyAndShowSettingsSaysWhereEachComesFrom) {
  const struct {
    std::vector<std::string> Args;
    int Code;
    std::string InErr;
  } Refused[] = {
      {{"--set", "Speed=fast"}, 2, "no such setting; the settings are:\n  Encoding=windows-1252, utf-8 or auto\n"},
      {{"--set", "Encoding"}, 2, "give NAME=VALUE"},
      {{"--set", "Encoding=latin1"}, 2, "Encoding is windows-1252, utf-8 or auto"},
      {{"--set", "Mode=text", "--set", "Chords=^{NOPE}"}, 2, "no key is named \"NOPE\""},
      {{"--set", "Chords=^c,,^v"}, 2, "an empty entry"},
      {{"--set"}, 2, "requires an argument"},
      {{"--set", "Injector=carrier-pigeon"}, 2, "\"carrier-pigeon\" is no way of typing keys; use one of: auto, "},
      {{"--set", "Injector=carrier-pigeon"}, 2, "Injector is auto or a name --list-injectors shows"},
      // The option and the setting take the same names.
      {{"--injector=carrier-pigeon", "--list-injectors"}, 2, "\"carrier-pigeon\" is no way of typing keys; use one of: auto, "},
  };
  for (const auto& C : Refused) {
    SCOPED_TRACE(C.Args.back());
    EXPECT_EQ(RunToEnd(QUORVANE_PATH, C.Args, Env, Dir + "/refused.log"), std::optional<int>(C.Code));
    const std::string Err = ReadWholeFile(Dir + "/refused.log");
    EXPECT_NE(Err.find(C.InErr), std::string::npos) << Err;
    std::filesystem::remove(Dir + "/refused.log");
  }
  // Nothing was stored, not even the valid Mode=text before the bad list.
  EXPECT_FALSE(std::filesystem::exists(Dir + "/config/quorvane/registry"));

  std::filesystem::create_directories(Dir + "/none/quorvane");
  std::ofstream(Dir + "/none/quorvane/registry")
      << "[HKEY_CURRENT_USER\\Software\\Brastovel\\Quorvane]\n\"Chords\" = REG_SZ \"safe\"\n"
         "\"BaudRate\" = REG_SZ \"19200\"\n";
  Set("mode=TEXT");
  EXPECT_EQ(RunToEnd(QUORVANE_PATH, {"--show-settings"}, Env, Dir + "/show.log"), std::optional<int>(0));
  const std::vector<std::string> Shown = Lines(ReadWholeFile(Dir + "/show.log"));
  const std::vector<std::string> Expected = {
      "Encoding=windows-1252        (default)", "Mode=text                    (yours)",
      "Chords=safe                  (system-wide)", "Injector=auto                (default)",
      "ComPort=1                    (default)",
      "BaudRate=19200               (system-wide)", "DataBits=8                   (default)",
      "StopBits=1                   (default)", "Parity=0                     (default)",
      "FlowControl=0                (default)"};
  EXPECT_EQ(Shown, Expected);

  // The way keys are typed is chosen at start, and --set says so.
  const struct {
    std::vector<std::string> Args;
    std::string Said;
  } Told[] = {
      {{"--set", "Mode=keys"}, "takes it at its next scan."},
      {{"--set", "injector=AUTO"}, "Injector=auto\nStored; a running driver takes it at its next start."},
      {{"--set", "Injector=auto", "--set", "Mode=keys"}, "takes Injector at its next start, the rest at its next scan."},
  };
  for (const auto& C : Told) {
    SCOPED_TRACE(C.Args.back());
    EXPECT_EQ(RunToEnd(QUORVANE_PATH, C.Args, Env, Dir + "/told.log"), std::optional<int>(0));
    const std::string Out = ReadWholeFile(Dir + "/told.log");
    EXPECT_NE(Out.find(C.Said), std::string::npos) << Out;
  }
}

}  // namespace
