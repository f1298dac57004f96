// The real driver typing scans into quorvane-keyrec on a private Xvfb while
// the scan settings change under it through quorvane --set, each taken at
// the next scan; and the monitor told that the driver holds the port.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/runtime/runtime.h"
#include "tests/e2e_keys/keys_table.h"
#include "tests/support/x11/x11_harness.h"

namespace {

using namespace std::chrono_literals;
using keys_e2e::Render;

class scan_end_to_end : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = MakeTestDir();
    Env = {{"DISPLAY", Server.Name()},        {"WAYLAND_DISPLAY", ""},
           {"SERLIB_COM1", Port.SlaveName()}, {"HOME", Dir},
           {"XDG_CONFIG_HOME", Dir + "/config"}, {"XDG_CONFIG_DIRS", Dir + "/none"},
           {"XDG_RUNTIME_DIR", Dir}};
  }
  void TearDown() override {
    if (Pid > 0) StopProcess(Pid);
    std::error_code Ignored;
    std::filesystem::remove_all(Dir, Ignored);
  }
  void Set(const std::string& Assignment) {
    ASSERT_EQ(RunToEnd(QUORVANE_PATH, {"--set", Assignment}, Env, Dir + "/set.log"), std::optional<int>(0))
        << ReadWholeFile(Dir + "/set.log");
  }
  void StartDriver() { Pid = StartProcess(QUORVANE_PATH, {}, Env, Dir + "/driver.log"); }
  // What the window received for one scan, which ends in the key Mark.
  std::string Typed(const KeyRecorder& Rec, const std::string& Bytes, const std::string& Mark) {
    Port.Write(Bytes);
    std::vector<KeyRecord> All = Rec.EventsThrough(Mark, ++Marks[Mark], 60s);
    std::vector<KeyRecord> Mine(All.begin() + static_cast<std::ptrdiff_t>(std::min(Seen, All.size())), All.end());
    Seen = All.size();
    return Render(Mine);
  }

  PrivateXvfb Server;
  PseudoTerminal Port;
  std::string Dir;
  std::map<std::string, std::string> Env;
  pid_t Pid = -1;
  std::map<std::string, int> Marks;
  std::size_t Seen = 0;
};

TEST_F(scan_end_to_end, EachSettingTypesWhatItSaysFromTheNextScanOn) {
  KeyRecorder Rec(Server, KEYREC_PATH);
  Set("Encoding=auto");
  StartDriver();
  const std::string Cafe = "Pre\xC3\xA7o: caf\xC3\xA9";  // UTF-8
  EXPECT_EQ(Typed(Rec, Cafe + "{F12}", "F12"), Cafe + "<F12>") << Rec.Log();
  // The same words from a Windows-1252 device under auto.
  EXPECT_EQ(Typed(Rec, "Pre\xE7o: caf\xE9{F12}", "F12"), Cafe + "<F12>") << Rec.Log();

  // Letters beyond Windows-1252, typed through spare key codes.
  Set("Encoding=utf-8");
  const std::string Beyond = Cafe + " \xC5\x81\xC3\xB3\x64\xC5\xBA \xE2\x86\x92 \xCE\xA9";
  EXPECT_EQ(Typed(Rec, Beyond + "{F12}", "F12"), Beyond + "<F12>") << Rec.Log();

  // Plain data: every character as itself, CR LF one Return.
  Set("Mode=text");
  EXPECT_EQ(Typed(Rec, "SKU 40% OFF C++ (v2)~ ID{A1}\r\n", "Return"), "SKU 40% OFF C++ (v2)~ ID{A1}\r")
      << Rec.Log();

  // The hostile scan: under safe only its text; under all, as the key
  // syntax says, the chord first.
  Set("Mode=keys");
  Set("Chords=safe");
  EXPECT_EQ(Typed(Rec, "^%txterm~", "Return"), "xterm\r") << Rec.Log();
  Set("Chords=all");
  EXPECT_EQ(Typed(Rec, "^%txterm~", "Return"), "<C-A-t>xterm\r") << Rec.Log();
  // A listed chord is pressed; Ctrl+Alt+F1 is refused though listed.
  Set("Chords=^c,^%{F1}");
  EXPECT_EQ(Typed(Rec, "^%{F1}^cok~", "Return"), "<C-c>ok\r") << Rec.Log();
  EXPECT_TRUE(WaitFor([&] { return Server.Modifiers() == 0u && Server.KeysDown().empty(); }));

  // Each refusal reported once per scan, naming the chord and nothing of
  // the scanned text.
  const std::string Log = ReadWholeFile(Dir + "/driver.log");
  EXPECT_NE(Log.find("quorvane: a scan asked for 1 chord that Chords=safe refuses, not pressed: Ctrl+Alt+t\n"),
            std::string::npos)
      << Log;
  EXPECT_NE(Log.find("Chords=(list) refuses, not pressed: Ctrl+Alt+F1\n"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("xterm"), std::string::npos) << Log;
}

TEST_F(scan_end_to_end, TheMonitorSaysWhenTheDriverHoldsThePort) {
  KeyRecorder Rec(Server, KEYREC_PATH);
  StartDriver();
  // The driver has the port once it types.
  EXPECT_EQ(Typed(Rec, "a{F12}", "F12"), "a<F12>") << Rec.Log();
  std::map<std::string, std::string> NoDisplay = Env;
  NoDisplay["DISPLAY"] = "";
  EXPECT_EQ(RunToEnd(QUORVANE_PATH, {"--monitor"}, NoDisplay, Dir + "/monitor.log"), std::optional<int>(1));
  const std::string Told = ReadWholeFile(Dir + "/monitor.log");
  EXPECT_NE(Told.find("is held by the driver running as process " + std::to_string(Pid)), std::string::npos) << Told;
}

}  // namespace
