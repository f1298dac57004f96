// The driver switches X key repeat off for the length of a burst. Killed
// with SIGKILL mid-burst it cannot switch it back; its guardian must, and
// then end. Where the user had repeat off, it stays off.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/x11/x11_harness.h"
// Last: its macros clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// Whether the core keyboard repeats keys now.
bool RepeatOn(Display* Dpy) {
  XkbDescPtr Desc = XkbAllocKeyboard();
  Desc->device_spec = XkbUseCoreKbd;
  bool On = XkbGetControls(Dpy, XkbAllControlsMask, Desc) == Success && Desc->ctrls &&
            (Desc->ctrls->enabled_ctrls & XkbRepeatKeysMask);
  XkbFreeKeyboard(Desc, 0, True);
  return On;
}

void SetRepeat(Display* Dpy, bool On) {
  XkbChangeEnabledControls(Dpy, XkbUseCoreKbd, XkbRepeatKeysMask, On ? XkbRepeatKeysMask : 0);
  XSync(Dpy, False);
}

// The children of Parent named quorvane-repeat-guard (the kernel keeps 15
// characters of the name).
std::vector<pid_t> Guardians(pid_t Parent) {
  std::vector<pid_t> Found;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc")) {
    const std::string Name = Entry.path().filename().string();
    if (Name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string Stat = ReadWholeFile("/proc/" + Name + "/stat");
    auto Open = Stat.find('('), Close = Stat.rfind(')');
    if (Open == std::string::npos || Close == std::string::npos) continue;
    std::string Comm = Stat.substr(Open + 1, Close - Open - 1);
    int PPid = std::atoi(Stat.c_str() + Close + 4);  // ") S <ppid>"
    if (PPid == Parent && Comm == "quorvane-repeat") Found.push_back(std::stoi(Name));
  }
  return Found;
}

class repeat_guard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Dpy = XOpenDisplay(Server.Name().c_str());
    ASSERT_NE(Dpy, nullptr);
    Home = std::filesystem::path(MakeTestDir());
    std::filesystem::create_directories(Home / "config");
  }
  void TearDown() override {
    if (Pid > 0) StopProcess(Pid);
    if (Dpy) XCloseDisplay(Dpy);
    std::error_code Ignored;
    std::filesystem::remove_all(Home, Ignored);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  void StartDriver() {
    Pid = StartProcess(QUORVANE_PATH, {},
                       {{"DISPLAY", Server.Name()},
                        {"SERLIB_COM1", Port.SlaveName()},
                        {"HOME", Home.string()},
                        {"XDG_CONFIG_HOME", (Home / "config").string()}},
                       (Home / "quorvane.log").string());
  }

  // Sends bursts until repeat has been off at least once (the driver is in
  // the middle of one), then kills the driver.
  bool KillMidBurst() {
    const std::string Burst(400, 'a');
    bool Off = WaitFor([&] {
      Port.Write(Burst);
      return WaitFor([&] { return !RepeatOn(Dpy); }, std::chrono::milliseconds(200));
    }, std::chrono::seconds(60));
    kill(Pid, SIGKILL);
    WaitExit(Pid, std::chrono::seconds(10));
    Pid = -1;
    return Off;
  }

  std::string Log() const { return ReadWholeFile((Home / "quorvane.log").string()); }

  PrivateXvfb Server;
  PseudoTerminal Port;
  Display* Dpy = nullptr;
  std::filesystem::path Home;
  pid_t Pid = -1;
};

TEST_F(repeat_guard, KillDuringABurstLeavesRepeatOnAndTheGuardianEnds) {
  ASSERT_TRUE(RepeatOn(Dpy));
  StartDriver();
  std::vector<pid_t> Guard;
  ASSERT_TRUE(WaitFor([&] { return (Guard = Guardians(Pid)).size() == 1; })) << Log();
  ASSERT_TRUE(KillMidBurst()) << "repeat never went off while typing\n" << Log();
  EXPECT_TRUE(WaitFor([&] { return RepeatOn(Dpy); })) << Log();
  // Orphaned, it came to the test (the subreaper), and must end by itself.
  EXPECT_TRUE(WaitExit(Guard[0], std::chrono::seconds(10)).has_value());
}

TEST_F(repeat_guard, RepeatTheUserSwitchedOffStaysOff) {
  SetRepeat(Dpy, false);
  StartDriver();
  // The driver leaves repeat alone, so it needs no guardian.
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile((Home / "quorvane.log").string()).find("typing keys") !=
                                   std::string::npos; })) << Log();
  Port.Write(std::string(400, 'a'));
  EXPECT_TRUE(Guardians(Pid).empty());
  kill(Pid, SIGKILL);
  WaitExit(Pid, std::chrono::seconds(10));
  Pid = -1;
  EXPECT_FALSE(RepeatOn(Dpy));
}

}  // namespace
