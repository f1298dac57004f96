// The reader with the real libserlib.so on pseudo-terminals, typing through
// the real SendKeys into the headless keyboard recorder.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "keys/keysend.h"
#include "platform/headless/keyboard.h"
#include "platform/headless/msgbox.h"
#include "serial/reader.h"
#include "serial/serlib_import.h"

namespace {

TSerlibFunctions RealSerlib;
std::atomic<int> ReadyCalls{0};
std::mutex BurstLock;
std::vector<std::string> Bursts;

std::uint8_t CountingCharReady(std::int32_t Handle) {
  ++ReadyCalls;
  return RealSerlib.as_CharReady(Handle);
}

std::atomic<std::size_t> BurstsTyped{0};

bool RecordingSendKeys(const char* Text, bool Wait) {
  {
    std::lock_guard G(BurstLock);
    Bursts.push_back(Text);
  }
  const bool Sent = SendKeys(Text, Wait);
  ++BurstsTyped;
  return Sent;
}

bool WaitFor(const std::function<bool()>& Condition) {
  auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// (virtual key, key-up) pairs recorded so far.
std::vector<std::pair<int, bool>> Keys() {
  std::vector<std::pair<int, bool>> Result;
  for (const auto& E : HeadlessKeyEvents()) Result.push_back({E.Vk, (E.Flags & KEYEVENTF_KEYUP) != 0});
  return Result;
}

std::vector<std::pair<int, bool>> Typed(const std::vector<int>& Vks) {
  std::vector<std::pair<int, bool>> Result;
  for (int Vk : Vks) {
    Result.push_back({Vk, false});
    Result.push_back({Vk, true});
  }
  return Result;
}

// A pseudo-terminal whose slave is reached through a symlink, as a USB
// adapter is through /dev/serial/by-id: unplugging closes the master,
// plugging in makes a new pair and points the link at it.
class reader_pty_test : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadSerlib();
    RealSerlib = Serlib;
    Serlib.as_CharReady = CountingCharReady;
    ReaderCalls.SendKeys = RecordingSendKeys;
    ResetHeadlessKeyboard();
    Bursts.clear();
    BurstsTyped = 0;
    ClearHeadlessMessageBoxes();
    Dir = std::filesystem::temp_directory_path() / ("reader_pty_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    Link = Dir / "port";
    setenv("SERLIB_COM1", Link.c_str(), 1);
    PlugIn();
  }
  void TearDown() override {
    StopReaderThread();
    EXPECT_TRUE(WaitReaderThreadEnded(5000));
    if (Slave >= 0) close(Slave);
    if (Master >= 0) close(Master);
    unsetenv("SERLIB_COM1");
    unsetenv("SERLIB_COM2");
    unsetenv("SERLIB_GAP_MS");
    SetReaderQuietWhenMissing(false);
    RestoreReaderCalls();
    std::filesystem::remove_all(Dir);
  }
  // The test keeps a slave descriptor open while the device is plugged in:
  // bytes written before serlib has (re)opened the port then wait in the
  // terminal instead of being dropped with a slave nobody holds.
  void PlugIn() {
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    // Raw before anything is written, so bytes wait as they are for serlib.
    termios Attr;
    tcgetattr(Slave, &Attr);
    cfmakeraw(&Attr);
    tcsetattr(Slave, TCSANOW, &Attr);
    std::filesystem::path Next = Dir / "port.new";
    std::filesystem::remove(Next);
    std::filesystem::create_symlink(ttyname(Slave), Next);
    std::filesystem::rename(Next, Link);
  }
  // As a real adapter's by-id link, the link goes away with the device, so
  // the reader cannot reopen a pseudo-terminal number another process took.
  void Unplug() {
    std::filesystem::remove(Link);
    close(Slave);
    close(Master);
    Master = Slave = -1;
  }
  // Returns the longest pause between two bytes as written: on a loaded
  // machine the writing thread can sleep far longer than it asked to.
  std::chrono::milliseconds Write(const std::string& Text, int GapMs = 0) {
    std::chrono::steady_clock::duration Longest{};
    auto Last = std::chrono::steady_clock::now();
    for (char C : Text) {
      const auto Now = std::chrono::steady_clock::now();
      Longest = std::max(Longest, Now - Last);
      Last = Now;
      EXPECT_EQ(write(Master, &C, 1), 1);
      // Pacing the device, not waiting for the reader.
      if (GapMs) std::this_thread::sleep_for(std::chrono::milliseconds(GapMs));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Longest);
  }

  std::filesystem::path Dir, Link;
  int Master = -1, Slave = -1;
};

TEST_F(reader_pty_test, a_scan_sent_a_byte_per_millisecond_is_one_burst_and_types_its_tab) {
  // A gap far above the pacing: on a loaded machine the writing thread can
  // sleep past the default 20 ms, and that would be a real pause on the line.
  // Even so it can stall past the gap: the line then really paused, and
  // the scan is sent again.
  setenv("SERLIB_GAP_MS", "500", 1);
  CreateReaderThread();
  ASSERT_TRUE(ReaderSetParams({}));
  const std::string Scan = "ab{TAB}cd";
  auto AllTaken = [&] {
    std::lock_guard G(BurstLock);
    std::string Joined;
    for (const auto& B : Bursts) Joined += B;
    return Joined == Scan && BurstsTyped == Bursts.size();
  };
  for (int Attempt = 1;; ++Attempt) {
    const auto Pause = Write(Scan, 1);
    if (Pause < std::chrono::milliseconds(250) || Attempt == 5) break;
    ASSERT_TRUE(WaitFor(AllTaken));
    ResetHeadlessKeyboard();
    std::lock_guard G(BurstLock);
    Bursts.clear();
    BurstsTyped = 0;
  }
  auto Expected = Typed({'A', 'B', VK_TAB, 'C', 'D'});
  ASSERT_TRUE(WaitFor([&] { return Keys().size() >= Expected.size(); }));
  EXPECT_EQ(Keys(), Expected);
  std::lock_guard G(BurstLock);
  EXPECT_EQ(Bursts, std::vector<std::string>{Scan});
}

TEST_F(reader_pty_test, unplugged_and_replugged_device_goes_on_without_spinning) {
  CreateReaderThread();
  ASSERT_TRUE(ReaderSetParams({}));
  Write("1");
  ASSERT_TRUE(WaitFor([&] { return Keys().size() == 2; }));

  Unplug();
  int Before = ReadyCalls.load();
  auto Start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
  // One readiness call per 20 ms gap while the device is away; a spinning
  // reader makes hundreds of thousands.
  EXPECT_LE(ReadyCalls.load() - Before, int(Ms / 20) * 3 + 10);
  EXPECT_FALSE(ReaderThreadEnded());

  PlugIn();
  Write("23");
  auto Expected = Typed({'1', '2', '3'});
  ASSERT_TRUE(WaitFor([&] { return Keys().size() >= Expected.size(); }));
  EXPECT_EQ(Keys(), Expected);
}

// A reader plugged in after the driver started, carried away and brought
// back: the box says once that the port is missing, then each plug-in is
// found without a timer and typed exactly, with nothing to click.
TEST_F(reader_pty_test, a_missing_port_is_waited_for_after_the_box_and_read_after_each_plug) {
  for (bool Quiet : {false, true}) {
    SCOPED_TRACE(Quiet ? "autostart" : "plain start");
    ResetHeadlessKeyboard();
    ClearHeadlessMessageBoxes();
    Unplug();
    SetReaderQuietWhenMissing(Quiet);
    const int CallsBefore = ReadyCalls.load();
    CreateReaderThread();
    ASSERT_TRUE(ReaderSetParams({}));
    if (!Quiet) {
      ASSERT_TRUE(WaitFor([] { return HeadlessMessageBoxes().size() == 1; }));
      EXPECT_EQ(HeadlessMessageBoxes()[0].Text.rfind("N\xE3o \xE9 poss\xEDvel acessar porta de comunica\xE7\xE3o 1\n", 0), 0u);
    }
    // Plugged in once the reader waits, not before it first looks.
    ASSERT_TRUE(WaitFor([&] { return ReadyCalls.load() > CallsBefore; }));
    std::vector<std::pair<int, bool>> Expected;
    for (char Plug : {'1', '2', '3'}) {
      SCOPED_TRACE(Plug);
      PlugIn();
      Write(std::string("a") + Plug);
      for (auto K : Typed({'A', Plug})) Expected.push_back(K);
      ASSERT_TRUE(WaitFor([&] { return Keys().size() >= Expected.size(); }));
      EXPECT_EQ(Keys(), Expected);
      Unplug();
    }
    EXPECT_FALSE(ReaderThreadEnded());
    EXPECT_EQ(HeadlessMessageBoxes().size(), Quiet ? 0u : 1u) << "no box for a plug or an unplug";
    StopReaderThread();
    ASSERT_TRUE(WaitReaderThreadEnded(5000));
  }
  PlugIn();
}

// The dialog's settings reach a reader that waits for its device at once:
// a user who picks the port that is plugged in need not start again.
TEST_F(reader_pty_test, settings_handed_while_waiting_open_the_new_port_at_once) {
  Unplug();
  int Master2, Slave2;
  ASSERT_EQ(openpty(&Master2, &Slave2, nullptr, nullptr, nullptr), 0);
  setenv("SERLIB_COM2", ttyname(Slave2), 1);
  CreateReaderThread();
  ASSERT_TRUE(ReaderSetParams({}));
  ASSERT_TRUE(WaitFor([] { return HeadlessMessageBoxes().size() == 1; }));
  TPortSettings Com2;
  Com2.ComPort = 2;
  ASSERT_TRUE(ReaderSetParamsOrRestart(Com2));
  ASSERT_EQ(write(Master2, "z", 1), 1);
  ASSERT_TRUE(WaitFor([&] { return Keys().size() >= 2; }));
  EXPECT_EQ(Keys(), Typed({'Z'}));
  StopReaderThread();
  ASSERT_TRUE(WaitReaderThreadEnded(5000));
  close(Slave2);
  close(Master2);
  PlugIn();
}

}  // namespace
