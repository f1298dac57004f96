#include "serlib/serlib.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include "serlib/sys_calls.h"

namespace {

// Descriptors the fake hands out start here; lower ones are real (serlib's
// interrupt descriptor).
constexpr int FirstFakeFd = 1000;

// A scripted device behind the replaceable system calls, with a clock that
// moves only when serlib waits.
struct TFakeSystem {
  struct PollStep {
    int Result;
    int Errno;
    short Revents;
  };
  struct ReadStep {
    ssize_t Result;
    int Errno;
    std::string Data;
  };
  std::map<std::string, std::string> Env;
  std::vector<std::string> Opened;  // paths, in order
  std::vector<int> OpenFlags;
  int OpenErrno = 0;  // nonzero: every open fails with it
  int IoctlErrno = 0;
  std::deque<int> TcSetAttrErrnos;  // one per call; 0 succeeds
  termios LastAttr{};
  std::vector<unsigned long> Ioctls;
  std::vector<int> Closed;
  std::deque<PollStep> Polls;  // when empty, poll times out
  std::deque<ReadStep> Reads;  // when empty, read gives EAGAIN
  std::vector<int> PollTimeouts;  // polls that include the device
  std::vector<int> Waits;         // polls without the device
  int InterruptAtWait = 0;        // nonzero: that wait (1 the first) gets an interrupt
  int EndlessWaits = 0;           // device polls without a limit and without a script
  std::int64_t Clock = 1000;
  int NextFd = FirstFakeFd;
};
TFakeSystem* Fake;

bool Readable(int Fd) {
  pollfd P{Fd, POLLIN, 0};
  return ::poll(&P, 1, 0) == 1;
}

// What another thread's as_Interrupt does to the descriptor.
void Interrupt(int Fd) {
  const std::uint64_t One = 1;
  ASSERT_EQ(::write(Fd, &One, sizeof One), ssize_t(sizeof One));
}

const SerlibSysCalls FakeCalls = {
    [](const char* Path, int Flags) {
      Fake->Opened.push_back(Path);
      Fake->OpenFlags.push_back(Flags);
      if (Fake->OpenErrno) {
        errno = Fake->OpenErrno;
        return -1;
      }
      return Fake->NextFd++;
    },
    [](int Fd) {
      Fake->Closed.push_back(Fd);
      return 0;
    },
    [](int, void* Buffer, size_t Count) -> ssize_t {
      if (Fake->Reads.empty()) {
        errno = EAGAIN;
        return -1;
      }
      auto Step = Fake->Reads.front();
      Fake->Reads.pop_front();
      errno = Step.Errno;
      if (Step.Result > 0) std::memcpy(Buffer, Step.Data.data(), std::min(Count, Step.Data.size()));
      return Step.Result;
    },
    [](pollfd* Fds, nfds_t Count, int TimeoutMs) {
      pollfd* Wake = nullptr;
      nfds_t Devices = 0;
      // The interrupt comes first among the real descriptors; a second one
      // is the watch on the device's folders, which nothing here changes.
      for (nfds_t I = 0; I < Count; ++I) {
        Fds[I].revents = 0;
        if (Fds[I].fd >= FirstFakeFd)
          ++Devices;
        else if (!Wake)
          Wake = &Fds[I];
      }
      auto Woken = [&] {
        if (!Wake || !Readable(Wake->fd)) return false;
        Wake->revents = POLLIN;
        return true;
      };
      if (Devices == 0 && TimeoutMs < 0) {
        // Waiting for the device on file events alone: only the interrupt
        // can end this wait here.
        ++Fake->EndlessWaits;
        if (Wake) Interrupt(Wake->fd);
        return Woken() ? 1 : 0;
      }
      if (Devices == 0) {
        Fake->Waits.push_back(TimeoutMs);
        if (Wake && int(Fake->Waits.size()) == Fake->InterruptAtWait) Interrupt(Wake->fd);
        if (Woken()) return 1;
        Fake->Clock += TimeoutMs;
        return 0;
      }
      Fake->PollTimeouts.push_back(TimeoutMs);
      if (Woken()) return 1;
      if (Fake->Polls.empty()) {
        if (TimeoutMs < 0) {
          // Nothing scripted and no limit: only another thread's interrupt
          // could end this wait.
          ++Fake->EndlessWaits;
          if (Wake) Interrupt(Wake->fd);
          return Woken() ? 1 : 0;
        }
        Fake->Clock += TimeoutMs;
        return 0;
      }
      auto Step = Fake->Polls.front();
      Fake->Polls.pop_front();
      Fds[0].revents = Step.Revents;
      errno = Step.Errno;
      Fake->Clock += 1;
      return Step.Result;
    },
    [](int, termios* Attr) {
      std::memset(Attr, 0, sizeof *Attr);
      return 0;
    },
    [](int, int, const termios* Attr) {
      int E = 0;
      if (!Fake->TcSetAttrErrnos.empty()) {
        E = Fake->TcSetAttrErrnos.front();
        Fake->TcSetAttrErrnos.pop_front();
      }
      if (E) {
        errno = E;
        return -1;
      }
      Fake->LastAttr = *Attr;
      return 0;
    },
    [](int, unsigned long Request) {
      Fake->Ioctls.push_back(Request);
      if (Fake->IoctlErrno) {
        errno = Fake->IoctlErrno;
        return -1;
      }
      return 0;
    },
    []() { return Fake->Clock; },
    [](const char* Name) -> const char* {
      auto It = Fake->Env.find(Name);
      return It == Fake->Env.end() ? nullptr : It->second.c_str();
    },
};

class serlib_test : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake = &System;
    SerlibSys() = FakeCalls;
    Dir = std::filesystem::temp_directory_path() / ("serlib_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir / "serlib");
  }
  void TearDown() override {
    SerlibRestoreSysCalls();
    std::filesystem::remove_all(Dir);
  }
  void WritePortsFile(const std::string& Text) {
    std::ofstream(Dir / "serlib" / "ports") << Text;
    System.Env["XDG_CONFIG_HOME"] = Dir.string();
  }
  std::int32_t Open9600() { return as_Open(1, 9600, 8, 1, 0, 0); }
  // The first character of a burst, taken: the next wait is inside a burst.
  void StartBurst(std::int32_t Handle) {
    System.Polls.push_back({1, 0, POLLIN});
    System.Reads.push_back({1, 0, "<"});
    ASSERT_TRUE(as_CharReady(Handle));
    ASSERT_EQ(as_GetChar(Handle), '<');
    System.PollTimeouts.clear();
  }

  TFakeSystem System;
  std::filesystem::path Dir;
};

TEST_F(serlib_test, port_number_names_the_device) {
  struct Case {
    const char* Name;
    std::int32_t Port;
    std::map<std::string, std::string> Env;
    std::string File;
    std::string Expected;  // empty: nothing is opened
  } Cases[] = {
      {"default", 3, {}, "", "/dev/ttyS2"},
      {"environment", 3, {{"SERLIB_COM3", "/dev/ttyUSB0"}}, "", "/dev/ttyUSB0"},
      {"file", 3, {}, "# readers\n\nCOM3 = /dev/ttyACM1\nCOM4=/dev/other\n", "/dev/ttyACM1"},
      {"environment over file", 3, {{"SERLIB_COM3", "/dev/env"}}, "COM3=/dev/file\n", "/dev/env"},
      {"file line for another port", 2, {}, "COM3=/dev/file\nCOM=/x\ngarbage\n", "/dev/ttyS1"},
      {"port zero", 0, {}, "", ""},
      {"negative port", -1, {{"SERLIB_COM-1", "/dev/x"}}, "", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    System = {};
    System.Env = C.Env;
    if (!C.File.empty()) WritePortsFile(C.File);
    std::int32_t Handle = as_Open(C.Port, 9600, 8, 1, 0, 0);
    if (C.Expected.empty()) {
      EXPECT_EQ(Handle, 0);
      EXPECT_TRUE(System.Opened.empty());
    } else {
      EXPECT_NE(Handle, 0);
      EXPECT_EQ(System.Opened, std::vector<std::string>{C.Expected});
      as_Close(Handle);
    }
  }
}

TEST_F(serlib_test, home_config_is_used_without_xdg) {
  std::filesystem::create_directories(Dir / ".config" / "serlib");
  std::ofstream(Dir / ".config" / "serlib" / "ports") << "COM1=/dev/home\n";
  System.Env["HOME"] = Dir.string();
  as_Close(Open9600());
  EXPECT_EQ(System.Opened, std::vector<std::string>{"/dev/home"});
}

TEST_F(serlib_test, device_opened_exclusively_in_raw_mode) {
  std::int32_t Handle = Open9600();
  ASSERT_NE(Handle, 0);
  EXPECT_EQ(System.OpenFlags[0], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(System.Ioctls, std::vector<unsigned long>{TIOCEXCL});
  const termios& A = System.LastAttr;
  EXPECT_EQ(A.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(A.c_cc[VMIN], 0);
  EXPECT_TRUE(A.c_cflag & CREAD);
  EXPECT_TRUE(A.c_cflag & CLOCAL);
  as_Close(Handle);
  EXPECT_EQ(System.Closed, std::vector<int>{FirstFakeFd});
}

TEST_F(serlib_test, line_settings_map_onto_termios) {
  struct Case {
    std::int32_t Baud, Data, Stop, Parity, Flow;
    speed_t Speed;
    tcflag_t CFlagSet, IFlagSet;
  } Cases[] = {
      {9600, 8, 1, 0, 0, B9600, CS8, 0},
      {1200, 7, 2, 1, 0, B1200, CS7 | CSTOPB | PARENB | PARODD, 0},
      {19200, 6, 1, 2, 1, B19200, CS6 | PARENB, IXON | IXOFF},
      {115200, 5, 1, 3, 2, B115200, CS5 | PARENB | CMSPAR | PARODD | CRTSCTS, 0},
      {4800, 8, 1, 4, 0, B4800, CS8 | PARENB | CMSPAR, 0},
  };
  const tcflag_t CMask = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Baud << " " << C.Data << " " << C.Stop << " " << C.Parity << " " << C.Flow);
    std::int32_t Handle = as_Open(1, C.Baud, C.Data, C.Stop, C.Parity, C.Flow);
    ASSERT_NE(Handle, 0);
    EXPECT_EQ(cfgetispeed(&System.LastAttr), C.Speed);
    EXPECT_EQ(cfgetospeed(&System.LastAttr), C.Speed);
    EXPECT_EQ(System.LastAttr.c_cflag & CMask, C.CFlagSet);
    EXPECT_EQ(System.LastAttr.c_iflag & (IXON | IXOFF), C.IFlagSet);
    as_Close(Handle);
  }
}

TEST_F(serlib_test, values_outside_the_ranges_open_nothing) {
  const std::int32_t Bad[][5] = {
      {9601, 8, 1, 0, 0}, {0, 8, 1, 0, 0}, {-9600, 8, 1, 0, 0}, {9600, 4, 1, 0, 0}, {9600, 9, 1, 0, 0},
      {9600, 8, 0, 0, 0}, {9600, 8, 3, 0, 0}, {9600, 8, 1, -1, 0}, {9600, 8, 1, 5, 0}, {9600, 8, 1, 0, -1},
      {9600, 8, 1, 0, 3},
  };
  for (const auto& B : Bad) {
    EXPECT_EQ(as_Open(1, B[0], B[1], B[2], B[3], B[4]), 0) << B[0] << " " << B[1] << " " << B[2] << " " << B[3]
                                                           << " " << B[4];
  }
  EXPECT_TRUE(System.Opened.empty());
}

TEST_F(serlib_test, failed_open_steps_close_the_device_and_give_zero) {
  System.OpenErrno = ENOENT;
  EXPECT_EQ(Open9600(), 0);

  System = {};
  System.IoctlErrno = EBUSY;
  EXPECT_EQ(Open9600(), 0);
  EXPECT_EQ(System.Closed, std::vector<int>{FirstFakeFd});

  System = {};
  System.TcSetAttrErrnos = {EIO};
  EXPECT_EQ(Open9600(), 0);
  EXPECT_EQ(System.Closed, std::vector<int>{FirstFakeFd});

  System = {};
  System.TcSetAttrErrnos = {EINTR, 0};  // interrupted, then retried
  std::int32_t Handle = Open9600();
  EXPECT_NE(Handle, 0);
  as_Close(Handle);
}

TEST_F(serlib_test, open_error_names_the_device_and_the_reason) {
  struct Case {
    const char* Name;
    std::int32_t Port;
    int OpenErrno, IoctlErrno;
    std::int32_t Code;
    const char* Device;
  } Cases[] = {
      {"missing", 1, ENOENT, 0, SERLIB_OPEN_MISSING, "/dev/scanner"},
      {"unplugged adapter", 1, ENXIO, 0, SERLIB_OPEN_MISSING, "/dev/scanner"},
      {"no permission", 1, EACCES, 0, SERLIB_OPEN_NO_ACCESS, "/dev/scanner"},
      {"held exclusively", 1, EBUSY, 0, SERLIB_OPEN_BUSY, "/dev/scanner"},
      {"not a terminal", 1, 0, ENOTTY, SERLIB_OPEN_NOT_TTY, "/dev/scanner"},
      {"other", 1, EIO, 0, SERLIB_OPEN_OTHER, "/dev/scanner"},
      {"port zero", 0, 0, 0, SERLIB_OPEN_SETTINGS, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    System = {};
    System.Env["SERLIB_COM1"] = "/dev/scanner";
    System.OpenErrno = C.OpenErrno;
    System.IoctlErrno = C.IoctlErrno;
    EXPECT_EQ(as_Open(C.Port, 9600, 8, 1, 0, 0), 0);
    char Device[64] = "?";
    std::int32_t Errno = -1;
    EXPECT_EQ(as_OpenError(Device, sizeof Device, &Errno), C.Code);
    EXPECT_STREQ(Device, C.Device);
    EXPECT_EQ(Errno, C.OpenErrno ? C.OpenErrno : C.IoctlErrno);
  }
  // A short buffer gets a cut, ended name; a success clears the reason.
  System = {};
  System.Env["SERLIB_COM1"] = "/dev/scanner";
  System.OpenErrno = ENOENT;
  as_Open(1, 9600, 8, 1, 0, 0);
  char Short[5];
  EXPECT_EQ(as_OpenError(Short, sizeof Short, nullptr), SERLIB_OPEN_MISSING);
  EXPECT_STREQ(Short, "/dev");
  System.OpenErrno = 0;
  std::int32_t Handle = Open9600();
  EXPECT_EQ(as_OpenError(nullptr, 0, nullptr), SERLIB_OPEN_OK);
  as_Close(Handle);
}

TEST_F(serlib_test, gap_follows_speed_environment_and_file) {
  struct Case {
    const char* Name;
    std::int32_t Baud, Parity;
    const char* EnvGap;
    const char* FileGap;
    int Expected;
  } Cases[] = {
      {"9600 8N1: at least 20 ms", 9600, 0, nullptr, nullptr, 20},
      {"1200 8N1: 10 characters of 10 bits", 1200, 0, nullptr, nullptr, 84},
      {"1200 8E1: 11 bits", 1200, 2, nullptr, nullptr, 92},
      {"environment", 9600, 0, "5", nullptr, 5},
      {"file", 9600, 0, nullptr, "7", 7},
      {"environment over file", 9600, 0, "5", "7", 5},
      {"unreadable environment value", 9600, 0, "5ms", "7", 7},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    System = {};
    if (C.EnvGap) System.Env["SERLIB_GAP_MS"] = C.EnvGap;
    if (C.FileGap) WritePortsFile(std::string("gap_ms=") + C.FileGap + "\n");
    std::int32_t Handle = as_Open(1, C.Baud, 8, 1, C.Parity, 0);
    ASSERT_NE(Handle, 0);
    StartBurst(Handle);
    EXPECT_FALSE(as_CharReady(Handle));
    EXPECT_EQ(System.PollTimeouts, std::vector<int>{C.Expected});
    as_Close(Handle);
  }
}

TEST_F(serlib_test, received_characters_are_ready_at_once_in_order) {
  std::int32_t Handle = Open9600();
  System.Polls = {{1, 0, POLLIN}};
  System.Reads = {{3, 0, std::string("a\0b", 3)}};
  EXPECT_TRUE(as_CharReady(Handle));
  EXPECT_EQ(as_GetChar(Handle), 'a');
  EXPECT_TRUE(as_CharReady(Handle));
  EXPECT_EQ(as_GetChar(Handle), '\0');
  EXPECT_EQ(as_GetChar(Handle), 'b');
  EXPECT_EQ(System.PollTimeouts.size(), 1u);  // waiting input answers without polling
  EXPECT_EQ(as_GetChar(Handle), '\0');        // none waits: 0, at once
  EXPECT_FALSE(as_CharReady(Handle));
  as_Close(Handle);
  EXPECT_FALSE(as_CharReady(Handle));  // unknown handles answer false, 0
  EXPECT_EQ(as_GetChar(Handle), '\0');
}

TEST_F(serlib_test, interrupted_and_spurious_waits_go_on_for_the_rest_of_the_gap) {
  std::int32_t Handle = Open9600();
  StartBurst(Handle);
  System.Polls = {{-1, EINTR, 0}, {1, 0, POLLIN}, {1, 0, POLLIN}};
  System.Reads = {{-1, EINTR, ""}, {-1, EAGAIN, ""}, {1, 0, "x"}};
  EXPECT_TRUE(as_CharReady(Handle));
  EXPECT_EQ(as_GetChar(Handle), 'x');
  // Each retry waits only what is left of the 20 ms (the fake poll takes 1 ms).
  EXPECT_EQ(System.PollTimeouts, (std::vector<int>{20, 19, 18}));
  EXPECT_TRUE(System.Closed.empty());
  as_Close(Handle);
}

TEST_F(serlib_test, hang_up_waits_the_gap_then_reopens_the_same_device) {
  for (auto Gone : {TFakeSystem::ReadStep{-1, EIO, ""}, TFakeSystem::ReadStep{0, 0, ""}}) {
    SCOPED_TRACE(Gone.Result);
    System = {};
    System.Env["SERLIB_COM1"] = "/dev/ttyUSB0";
    std::int32_t Handle = Open9600();
    StartBurst(Handle);
    System.Polls = {{1, 0, POLLIN}};
    System.Reads = {Gone};
    System.OpenErrno = ENOENT;  // unplugged
    std::int64_t Start = System.Clock;
    EXPECT_FALSE(as_CharReady(Handle));
    EXPECT_EQ(System.Clock - Start, 20);  // the gap, waited, not spun
    EXPECT_EQ(System.Closed, std::vector<int>{FirstFakeFd});
    EXPECT_EQ(System.Opened.size(), 2u);  // one reopen attempt in the gap
    // The burst has ended: the next call lets the rest of a second pass,
    // tries the device once more, then waits for it on file events alone,
    // with no timer, until interrupted.
    Start = System.Clock;
    EXPECT_FALSE(as_CharReady(Handle));
    EXPECT_EQ(System.Waits, (std::vector<int>{19, 981}));  // the fake's polls take 1 ms
    EXPECT_EQ(System.Clock - Start, 981);
    EXPECT_EQ(System.EndlessWaits, 1);
    EXPECT_EQ(System.Opened.size(), 3u);
    EXPECT_EQ(as_PortState(Handle, nullptr), SERLIB_OPEN_MISSING);

    System.OpenErrno = 0;  // plugged in again: the call says so
    EXPECT_FALSE(as_CharReady(Handle));
    EXPECT_EQ(as_PortState(Handle, nullptr), SERLIB_OPEN_OK);
    System.Polls = {{1, 0, POLLIN}};
    System.Reads = {{2, 0, "ok"}};
    EXPECT_TRUE(as_CharReady(Handle));
    EXPECT_EQ(System.Opened.back(), "/dev/ttyUSB0");
    EXPECT_EQ(cfgetispeed(&System.LastAttr), B9600);
    EXPECT_EQ(as_GetChar(Handle), 'o');
    EXPECT_EQ(as_GetChar(Handle), 'k');
    as_Close(Handle);
  }
}

TEST_F(serlib_test, poll_hang_up_without_data_drops_the_device) {
  std::int32_t Handle = Open9600();
  StartBurst(Handle);
  System.Polls = {{1, 0, POLLHUP}, {1, 0, POLLERR}};
  std::int64_t Start = System.Clock;
  // The reopen succeeds but errs again: the rest of the gap is waited out.
  EXPECT_FALSE(as_CharReady(Handle));
  EXPECT_EQ(System.Clock - Start, 20);
  EXPECT_EQ(System.Closed, (std::vector<int>{FirstFakeFd, FirstFakeFd + 1}));
  as_Close(Handle);
}

TEST_F(serlib_test, the_first_character_is_waited_for_without_limit_until_interrupted) {
  std::int32_t Handle = Open9600();
  // No time limit, on the device and the interrupt together.
  System.Polls = {{1, 0, POLLIN}};
  System.Reads = {{2, 0, "ab"}};
  EXPECT_TRUE(as_CharReady(Handle));
  EXPECT_EQ(System.PollTimeouts, std::vector<int>{-1});
  EXPECT_EQ(as_GetChar(Handle), 'a');
  EXPECT_EQ(as_GetChar(Handle), 'b');
  // Inside the burst an interrupt does not cut the gap short...
  as_Interrupt(Handle);
  System.Polls = {{1, 0, POLLIN}};
  System.Reads = {{1, 0, "c"}};
  EXPECT_TRUE(as_CharReady(Handle));
  EXPECT_EQ(as_GetChar(Handle), 'c');
  EXPECT_FALSE(as_CharReady(Handle));  // the gap passes: the burst ends
  EXPECT_EQ(System.PollTimeouts, (std::vector<int>{-1, 20, 20}));
  // ...it ends the next wait for a first character, at once, and is used up.
  EXPECT_FALSE(as_CharReady(Handle));
  EXPECT_EQ(System.EndlessWaits, 0);
  EXPECT_FALSE(as_CharReady(Handle));
  EXPECT_EQ(System.EndlessWaits, 1);
  // A hang-up while waiting drops the device, and the call says so; it is
  // tried again a second later, and the call says it is back.
  System.Polls = {{1, 0, POLLHUP}};
  EXPECT_FALSE(as_CharReady(Handle));
  EXPECT_EQ(as_PortState(Handle, nullptr), SERLIB_OPEN_MISSING);
  EXPECT_EQ(System.Closed, std::vector<int>{FirstFakeFd});
  EXPECT_FALSE(as_CharReady(Handle));
  EXPECT_EQ(as_PortState(Handle, nullptr), SERLIB_OPEN_OK);
  EXPECT_EQ(System.Waits, std::vector<int>{1000});
  EXPECT_EQ(System.Opened.size(), 2u);
  System.Polls = {{1, 0, POLLIN}};
  System.Reads = {{1, 0, "d"}};
  EXPECT_TRUE(as_CharReady(Handle));
  EXPECT_EQ(as_GetChar(Handle), 'd');
  as_Close(Handle);
}

// The real calls on a pseudo-terminal.
TEST(serlib_pty_test, bytes_written_to_the_master_are_read) {
  int Master, Slave;
  ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
  setenv("SERLIB_COM1", ttyname(Slave), 1);
  std::int32_t Handle = as_Open(1, 9600, 8, 1, 0, 0);
  unsetenv("SERLIB_COM1");
  ASSERT_NE(Handle, 0);
  as_Interrupt(Handle);
  EXPECT_FALSE(as_CharReady(Handle));  // nothing came, and the wait was interrupted
  ASSERT_EQ(write(Master, "q\x01\xff", 3), 3);
  std::string Got;
  while (as_CharReady(Handle)) Got += as_GetChar(Handle);
  EXPECT_EQ(Got, "q\x01\xff");  // raw: no echo, no translation

  // A wait for the first character is woken from another thread.
  std::thread Waker([Handle] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    as_Interrupt(Handle);
  });
  EXPECT_FALSE(as_CharReady(Handle));
  Waker.join();
  as_Close(Handle);
  as_Interrupt(Handle);  // unknown handle: ignored
  close(Slave);
  close(Master);
}

}  // namespace

// Why an open fails, on real files: a second open of a port in use, a
// path with nothing there, and a file that is not a terminal.
TEST(serlib_pty_test, open_errors_on_real_devices) {
  int Master, Slave;
  ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
  const std::string Pty = ttyname(Slave);
  struct Case {
    std::string Device;
    std::int32_t Code;
  } Cases[] = {
      {Pty, SERLIB_OPEN_BUSY},
      {"/dev/quorvane-no-such-device", SERLIB_OPEN_MISSING},
      {"/dev/null", SERLIB_OPEN_NOT_TTY},
  };
  setenv("SERLIB_COM1", Pty.c_str(), 1);
  std::int32_t Holder = as_Open(1, 9600, 8, 1, 0, 0);
  ASSERT_NE(Holder, 0);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Device);
    setenv("SERLIB_COM2", C.Device.c_str(), 1);
    EXPECT_EQ(as_Open(2, 9600, 8, 1, 0, 0), 0);
    char Device[256];
    EXPECT_EQ(as_OpenError(Device, sizeof Device, nullptr), C.Code);
    EXPECT_EQ(Device, C.Device);
  }
  unsetenv("SERLIB_COM1");
  unsetenv("SERLIB_COM2");
  // Once the holder lets go the port opens again.
  as_Close(Holder);
  setenv("SERLIB_COM1", Pty.c_str(), 1);
  std::int32_t Again = as_Open(1, 9600, 8, 1, 0, 0);
  unsetenv("SERLIB_COM1");
  EXPECT_NE(Again, 0);
  as_Close(Again);
  close(Master);
  close(Slave);
}

namespace {

bool Exclusive(int Fd) {
  int On = -1;
  return ioctl(Fd, TIOCGEXCL, &On) == 0 && On != 0;
}

// Exclusive mode belongs to the terminal: on a pseudo-terminal it outlives
// the descriptor that set it, and would keep every later open out.
TEST(serlib_pty_test, exclusive_mode_is_cleared_on_close_and_release) {
  int Master, Slave;
  ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
  const std::string Pty = ttyname(Slave);
  close(Slave);  // a holder of our own would not count, but keep it plain
  setenv("SERLIB_COM1", Pty.c_str(), 1);
  std::int32_t Handle = as_Open(1, 9600, 8, 1, 0, 0);
  ASSERT_NE(Handle, 0);
  // Looked at through a descriptor a superuser may still open.
  int Probe = open(Pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (Probe < 0) GTEST_SKIP() << "needs a superuser to look past exclusive mode";
  EXPECT_TRUE(Exclusive(Probe));
  as_Release();  // a process about to end without as_Close
  EXPECT_FALSE(Exclusive(Probe));
  as_Close(Handle);

  Handle = as_Open(1, 9600, 8, 1, 0, 0);
  ASSERT_NE(Handle, 0) << "busy: the probe is our own";
  EXPECT_TRUE(Exclusive(Probe));
  as_Close(Handle);
  EXPECT_FALSE(Exclusive(Probe));
  unsetenv("SERLIB_COM1");
  close(Probe);
  close(Master);
}

// Another program that opened the port first, without exclusive mode, would
// take part of every scan: the open is refused as busy while it holds it.
TEST(serlib_pty_test, a_port_another_process_has_open_is_busy) {
  int Master, Slave;
  ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
  const std::string Pty = ttyname(Slave);
  int Go[2];
  ASSERT_EQ(pipe(Go), 0);
  const pid_t Other = fork();
  if (Other == 0) {
    // Holds the slave until the pipe closes.
    char Byte;
    close(Go[1]);
    (void)!read(Go[0], &Byte, 1);
    _exit(0);
  }
  close(Go[0]);
  close(Slave);  // now only the other process holds it
  setenv("SERLIB_COM1", Pty.c_str(), 1);
  EXPECT_EQ(as_Open(1, 9600, 8, 1, 0, 0), 0);
  EXPECT_EQ(as_OpenError(nullptr, 0, nullptr), SERLIB_OPEN_BUSY);
  EXPECT_EQ(as_OpenPending(1, 9600, 8, 1, 0, 0), 0) << "busy is not waited for";
  close(Go[1]);
  ASSERT_EQ(waitpid(Other, nullptr, 0), Other);
  std::int32_t Handle = as_Open(1, 9600, 8, 1, 0, 0);
  std::int32_t Errno = 0;
  const std::int32_t Why = Handle ? 0 : as_OpenError(nullptr, 0, &Errno);
  EXPECT_NE(Handle, 0) << "open error " << Why << ", " << std::strerror(Errno);
  as_Close(Handle);
  unsetenv("SERLIB_COM1");
  close(Master);
}

// A port whose device is reached through a link, as a USB adapter through
// /dev/serial/by-id: missing at open, then plugged in, unplugged and
// plugged in again. The wait needs no timer and no interrupt.
TEST(serlib_pty_test, a_pending_port_opens_when_its_link_appears_and_again_after_a_replug) {
  const auto Dir = std::filesystem::temp_directory_path() / ("serlib_plug_" + std::to_string(getpid()));
  std::filesystem::create_directories(Dir);
  // The folder of the link does not exist yet either, as by-id before the
  // first adapter.
  const auto Link = Dir / "by-id" / "usb-reader";
  setenv("SERLIB_COM1", Link.c_str(), 1);
  std::int32_t Handle = as_OpenPending(1, 9600, 8, 1, 0, 0);
  ASSERT_NE(Handle, 0);
  EXPECT_EQ(as_PortState(Handle, nullptr), SERLIB_OPEN_MISSING);
  char Device[256];
  EXPECT_EQ(as_OpenError(Device, sizeof Device, nullptr), SERLIB_OPEN_MISSING);
  EXPECT_EQ(Device, Link.string());

  for (int Plug = 1; Plug <= 3; ++Plug) {
    SCOPED_TRACE("plug " + std::to_string(Plug));
    int Master, Slave;
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    const std::string Pty = ttyname(Slave);
    close(Slave);
    std::thread Plugger([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::filesystem::create_directories(Link.parent_path());
      std::filesystem::create_symlink(Pty, Dir / "new");
      std::filesystem::rename(Dir / "new", Link);
    });
    // Waits, then says the device came.
    EXPECT_FALSE(as_CharReady(Handle));
    Plugger.join();
    EXPECT_EQ(as_PortState(Handle, nullptr), SERLIB_OPEN_OK);
    const std::string Scan = "scan" + std::to_string(Plug);
    ASSERT_EQ(write(Master, Scan.data(), Scan.size()), ssize_t(Scan.size()));
    std::string Got;
    while (as_CharReady(Handle)) Got += as_GetChar(Handle);
    EXPECT_EQ(Got, Scan);
    // Unplugged: the link and the device go; the call says so.
    std::filesystem::remove_all(Link.parent_path());
    close(Master);
    EXPECT_FALSE(as_CharReady(Handle));
    EXPECT_EQ(as_PortState(Handle, nullptr), SERLIB_OPEN_MISSING);
  }
  as_Close(Handle);
  unsetenv("SERLIB_COM1");
  std::filesystem::remove_all(Dir);
}

}  // namespace
