// serlib on POSIX termios. Each handle names one device path and its line
// settings; the descriptor behind it may come and go (USB adapters are
// unplugged), the handle stays.
#include "serlib/serlib.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "serlib/device_watch.h"
#include "serlib/line_attr.h"
#include "serlib/port_holder.h"
#include "serlib/port_map.h"
#include "serlib/sys_calls.h"

namespace {

const SerlibSysCalls RealSysCalls = {
    [](const char* Path, int Flags) { return ::open(Path, Flags); },
    [](int Fd) { return ::close(Fd); },
    [](int Fd, void* Buffer, size_t Count) { return ::read(Fd, Buffer, Count); },
    [](pollfd* Fds, nfds_t Count, int TimeoutMs) { return ::poll(Fds, Count, TimeoutMs); },
    [](int Fd, termios* Attr) { return ::tcgetattr(Fd, Attr); },
    [](int Fd, int Actions, const termios* Attr) { return ::tcsetattr(Fd, Actions, Attr); },
    [](int Fd, unsigned long Request) { return ::ioctl(Fd, Request); },
    []() -> std::int64_t {
      timespec Now;
      clock_gettime(CLOCK_MONOTONIC, &Now);
      return std::int64_t(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
    },
    [](const char* Name) -> const char* { return std::getenv(Name); },
    [](int Fd, int Operation) { return ::flock(Fd, Operation); },
    SerlibPortHolder,
};

SerlibSysCalls Sys = RealSysCalls;

constexpr int MinGapMs = 20;  // USB serial adapters commonly deliver in 16 ms chunks
constexpr int MaxGapMs = 60000;
// Before a device that went away is tried again, and between tries while it
// is there but cannot be opened for a reason no file event announces (busy,
// an I/O error): a device that hangs up as soon as it is opened must not
// make serlib spin. A missing device, or one this user may not open yet, is
// waited for on file events alone.
constexpr int IdleReopenMs = 1000;

struct Port {
  std::mutex Lock;  // one call at a time per port
  std::string Path;
  termios Attr{};  // applied again on every reopen
  // -1 while the device is away. Atomic for as_Release, which may run
  // while a call holds Lock.
  std::atomic<int> Fd{-1};
  // SERLIB_OPEN_OK while the device is open, else why the last try failed,
  // with the system's error number; read by as_PortState without Lock.
  std::atomic<int32_t> State{SERLIB_OPEN_OK};
  std::atomic<int> StateErrno{0};
  std::int64_t ReopenAt = 0;  // no try before this time (NowMs) after a drop
  int GapMs = MinGapMs;
  std::string Pending;  // received, not yet taken by as_GetChar
  size_t Next = 0;      // index of the next character in Pending
  bool InBurst = false;  // a character came since as_CharReady last answered 0
  // Readable once as_Interrupt was called; not a device, so not through the
  // replaceable calls (only polled with the device through them). Used
  // without Lock, which a waiting call holds.
  int WakeFd = -1;

  bool HasPending() const { return Next < Pending.size(); }
  ~Port() {
    if (WakeFd >= 0) ::close(WakeFd);
  }
};

// Never destroyed: a reader thread may still call in while the process exits.
std::mutex& TableLock() {
  static auto* L = new std::mutex;
  return *L;
}
std::map<std::int32_t, std::shared_ptr<Port>>& Table() {
  static auto* T = new std::map<std::int32_t, std::shared_ptr<Port>>;
  return *T;
}
std::int32_t LastHandle = 0;

std::shared_ptr<Port> FindPort(std::int32_t Handle) {
  std::lock_guard G(TableLock());
  auto It = Table().find(Handle);
  return It == Table().end() ? nullptr : It->second;
}

std::string DevicePath(std::int32_t ComPort, const SerlibPortsFile& File) {
  return SerlibDevicePath(ComPort, File, Sys.GetEnv).Path;
}

int GapFor(std::int32_t BaudRate, std::int32_t DataBits, std::int32_t StopBits, std::int32_t Parity,
           const SerlibPortsFile& File) {
  const char* Env = Sys.GetEnv("SERLIB_GAP_MS");
  if (Env)
    if (auto Gap = SerlibParseCount(Env, MaxGapMs)) return *Gap;
  if (File.GapMs) return *File.GapMs;
  // Ten characters: start bit, data bits, parity bit, stop bits each.
  std::int64_t FrameBits = 1 + DataBits + (Parity ? 1 : 0) + StopBits;
  std::int64_t Ms = (10 * FrameBits * 1000 + BaudRate - 1) / BaudRate;
  return int(Ms < MinGapMs ? MinGapMs : Ms > MaxGapMs ? MaxGapMs : Ms);
}

// Why the calling thread's last as_Open failed, for as_OpenError. Plain
// arrays: nothing to destroy when a thread ends.
struct OpenFailure {
  int32_t Code = SERLIB_OPEN_OK;
  int Errno = 0;
  char Device[4096] = "";
};
thread_local OpenFailure LastOpen;

void NoteOpen(int32_t Code, int Errno = 0, const std::string& Device = std::string()) {
  LastOpen.Code = Code;
  LastOpen.Errno = Errno;
  std::size_t N = std::min(Device.size(), sizeof LastOpen.Device - 1);
  std::memcpy(LastOpen.Device, Device.data(), N);
  LastOpen.Device[N] = '\0';
}

int32_t OpenErrnoCode(int Errno) {
  switch (Errno) {
    case ENOENT: case ENODEV: case ENXIO: case ENOTDIR: return SERLIB_OPEN_MISSING;
    case EACCES: case EPERM: case EROFS: return SERLIB_OPEN_NO_ACCESS;
    case EBUSY: case EWOULDBLOCK: return SERLIB_OPEN_BUSY;
    case ENOTTY: case EISDIR: return SERLIB_OPEN_NOT_TTY;
    default: return SERLIB_OPEN_OTHER;
  }
}

void CloseFd(int Fd) {
  // The descriptor is gone after close even when it reports EINTR: no retry.
  Sys.Close(Fd);
}

// Exclusive mode belongs to the terminal, not to the descriptor: on a
// pseudo-terminal or a virtual port it outlives the close and keeps every
// later open out. So it is cleared before each close.
void CloseExclusive(int Fd) {
  Sys.Ioctl(Fd, TIOCNXCL);
  CloseFd(Fd);
}

// The device opened non-blocking, close-on-exec, not as controlling
// terminal, exclusively, in raw mode; -1 when any step fails, with the
// system's error number left in errno (EBUSY when another program has it
// open already).
int OpenDevice(const std::string& Path, const termios& Wanted) {
  int Fd;
  do Fd = Sys.Open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  while (Fd < 0 && errno == EINTR);
  if (Fd < 0) return -1;
  bool Exclusive = false;
  auto Fail = [Fd, &Exclusive](int Errno) {
    if (Exclusive)
      CloseExclusive(Fd);
    else
      CloseFd(Fd);
    errno = Errno;
    return -1;
  };
  termios Attr;
  if (Sys.TcGetAttr(Fd, &Attr) != 0) return Fail(errno);
  // A program that opened the port before, without exclusive mode, would
  // share its bytes with us: each side would get some of every scan.
  if (Sys.FindHolder && !Sys.FindHolder(Path).empty()) return Fail(EBUSY);
  // The lock tells a superuser's second reader that the port is taken; it
  // comes before exclusive mode, which such a reader must not clear again.
  if (Sys.Flock) {
    int Locked;
    do Locked = Sys.Flock(Fd, LOCK_EX | LOCK_NB);
    while (Locked != 0 && errno == EINTR);
    if (Locked != 0 && errno == EWOULDBLOCK) return Fail(EBUSY);
  }
  // Exclusive mode keeps other opens out, except a superuser's.
  if (Sys.Ioctl(Fd, TIOCEXCL) != 0) return Fail(errno);
  Exclusive = true;
  // Keep the device's own fields (line discipline and the like) and replace
  // the ones the settings decide.
  Attr.c_iflag = Wanted.c_iflag;
  Attr.c_oflag = Wanted.c_oflag;
  Attr.c_cflag = Wanted.c_cflag;
  Attr.c_lflag = Wanted.c_lflag;
  std::memcpy(Attr.c_cc, Wanted.c_cc, sizeof Attr.c_cc);
  cfsetispeed(&Attr, cfgetispeed(&Wanted));
  cfsetospeed(&Attr, cfgetospeed(&Wanted));
  int Result;
  do Result = Sys.TcSetAttr(Fd, TCSANOW, &Attr);
  while (Result != 0 && errno == EINTR);
  if (Result != 0) return Fail(errno);
  return Fd;
}

// Tries the device of a port that has none open; notes the outcome.
void TryDevice(Port& P) {
  P.Fd = OpenDevice(P.Path, P.Attr);
  if (P.Fd >= 0) {
    P.StateErrno = 0;
    P.State = SERLIB_OPEN_OK;
  } else {
    P.StateErrno = errno;
    P.State = OpenErrnoCode(errno);
  }
}

void DropDevice(Port& P) {
  const int Fd = P.Fd.exchange(-1);
  if (Fd < 0) return;
  // Gone devices refuse the ioctl; one that only hung up takes it.
  CloseExclusive(Fd);
  P.StateErrno = ENODEV;
  P.State = SERLIB_OPEN_MISSING;
  P.ReopenAt = Sys.NowMs() + IdleReopenMs;
}

// Waits without a device until Deadline.
void WaitUntil(std::int64_t Deadline) {
  for (std::int64_t Left; (Left = Deadline - Sys.NowMs()) > 0;) Sys.Poll(nullptr, 0, int(Left));
}

enum class ReadResult { Data, Nothing, Gone };

// Takes what the device has into Pending without waiting.
ReadResult ReadAvailable(Port& P) {
  char Buffer[4096];
  ssize_t N;
  do N = Sys.Read(P.Fd, Buffer, sizeof Buffer);
  while (N < 0 && errno == EINTR);
  if (N > 0) {
    if (!P.HasPending()) {
      P.Pending.clear();
      P.Next = 0;
    }
    P.Pending.append(Buffer, size_t(N));
    return ReadResult::Data;
  }
  if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::Nothing;
  // End of file or EIO/ENXIO/ENODEV: the other end hung up or the device left.
  return ReadResult::Gone;
}

// Consumes an interrupt; true when there was one.
bool TakeWake(Port& P) {
  std::uint64_t Count;
  return ::read(P.WakeFd, &Count, sizeof Count) == ssize_t(sizeof Count);
}

// Reasons a file event announces the end of: the node appears, or its
// owner, group, mode or ACL change.
bool WaitableOnEvents(int32_t State) { return State == SERLIB_OPEN_MISSING || State == SERLIB_OPEN_NO_ACCESS; }

// Outside a burst: waits for the first character without a time limit.
// True when one came (taken into Pending); false when interrupted, and when
// the device went away or came back, so the caller can tell its user.
bool WaitFirst(Port& P) {
  for (;;) {
    if (TakeWake(P)) return false;
    if (P.Fd < 0) {
      pollfd Fds[2] = {{P.WakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
      const std::int64_t Left = P.ReopenAt - Sys.NowMs();
      if (Left > 0) {
        Sys.Poll(Fds, 1, int(Left));
        continue;
      }
      // Armed before the try, so that a device arriving just after it is
      // not missed.
      SerlibDeviceWatch Watch(P.Path);
      TryDevice(P);
      if (P.Fd >= 0) return false;
      const bool OnEvents = WaitableOnEvents(P.State) && Watch.Fd() >= 0;
      Fds[1].fd = OnEvents ? Watch.Fd() : -1;
      for (;;) {
        const int Ready = Sys.Poll(Fds, OnEvents ? 2 : 1, OnEvents ? -1 : IdleReopenMs);
        if (Ready == 0 || (Fds[0].revents & POLLIN)) break;  // timer, or the interrupt (taken above)
        if (Ready > 0 && Fds[1].revents) {
          if (Watch.Changed()) break;
          continue;
        }
        if (Ready < 0 && errno != EINTR && errno != EAGAIN) break;
      }
      continue;
    }
    pollfd Fds[2] = {{P.Fd, POLLIN, 0}, {P.WakeFd, POLLIN, 0}};
    int Ready = Sys.Poll(Fds, 2, -1);
    if (Ready < 0) {
      if (errno != EINTR && errno != EAGAIN) {
        DropDevice(P);
        return false;
      }
    } else if (Ready > 0 && (Fds[0].revents & POLLIN)) {
      ReadResult R = ReadAvailable(P);
      if (R == ReadResult::Data) return true;
      if (R == ReadResult::Gone) {
        DropDevice(P);
        return false;
      }
    } else if (Ready > 0 && Fds[0].revents) {
      DropDevice(P);  // POLLHUP, POLLERR or POLLNVAL without data
      return false;
    }
  }
}

std::int32_t AddPort(const std::shared_ptr<Port>& P) {
  std::lock_guard G(TableLock());
  // Handles are not reused soon, so a stale handle does not reach a new port.
  do LastHandle = LastHandle == INT32_MAX ? 1 : LastHandle + 1;
  while (Table().count(LastHandle));
  Table()[LastHandle] = P;
  return LastHandle;
}

// as_Open and as_OpenPending: the port with its settings, and its first try.
std::shared_ptr<Port> NewPort(int32_t ComPort, int32_t BaudRate, int32_t DataBits, int32_t StopBits, int32_t Parity,
                              int32_t FlowControl) {
  auto P = std::make_shared<Port>();
  if (ComPort < 1 || !MakeLineAttr(P->Attr, BaudRate, DataBits, StopBits, Parity, FlowControl)) {
    NoteOpen(SERLIB_OPEN_SETTINGS);
    return nullptr;
  }
  SerlibPortsFile File = ReadSerlibPortsFile(Sys.GetEnv);
  P->Path = DevicePath(ComPort, File);
  P->GapMs = GapFor(BaudRate, DataBits, StopBits, Parity, File);
  P->WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (P->WakeFd < 0) {
    NoteOpen(SERLIB_OPEN_OTHER, errno, P->Path);
    return nullptr;
  }
  TryDevice(*P);
  NoteOpen(P->State, P->StateErrno, P->Path);
  return P;
}

}  // namespace

SerlibSysCalls& SerlibSys() { return Sys; }
void SerlibRestoreSysCalls() { Sys = RealSysCalls; }

extern "C" {

int32_t as_Open(int32_t ComPort, int32_t BaudRate, int32_t DataBits, int32_t StopBits, int32_t Parity,
                int32_t FlowControl) {
  auto P = NewPort(ComPort, BaudRate, DataBits, StopBits, Parity, FlowControl);
  if (!P || P->Fd < 0) return 0;
  return AddPort(P);
}

int32_t as_OpenPending(int32_t ComPort, int32_t BaudRate, int32_t DataBits, int32_t StopBits, int32_t Parity,
                       int32_t FlowControl) {
  auto P = NewPort(ComPort, BaudRate, DataBits, StopBits, Parity, FlowControl);
  if (!P || (P->Fd < 0 && !WaitableOnEvents(P->State))) return 0;
  return AddPort(P);
}

int32_t as_PortState(int32_t Handle, int32_t* SystemError) {
  auto P = FindPort(Handle);
  if (!P) {
    if (SystemError) *SystemError = EBADF;
    return SERLIB_OPEN_OTHER;
  }
  if (SystemError) *SystemError = P->StateErrno;
  return P->State;
}

void as_Release(void) {
  std::lock_guard G(TableLock());
  for (auto& [Handle, P] : Table()) {
    // Without the port's lock, which a waiting call holds: at worst the
    // descriptor was closed meanwhile and the ioctl fails.
    const int Fd = P->Fd;
    if (Fd >= 0) Sys.Ioctl(Fd, TIOCNXCL);
  }
}

void as_Close(int32_t Handle) {
  std::shared_ptr<Port> P;
  {
    std::lock_guard G(TableLock());
    auto It = Table().find(Handle);
    if (It == Table().end()) return;
    P = It->second;
    Table().erase(It);
  }
  std::lock_guard G(P->Lock);
  DropDevice(*P);
}

uint8_t as_CharReady(int32_t Handle) {
  auto P = FindPort(Handle);
  if (!P) return 0;
  std::lock_guard G(P->Lock);
  if (P->HasPending()) return 1;
  if (!P->InBurst) return P->InBurst = WaitFirst(*P);
  // From here on every way out without a character ends the burst.
  P->InBurst = false;
  const std::int64_t Deadline = Sys.NowMs() + P->GapMs;
  bool Reopened = false;  // one reopen per call, so a flapping device cannot spin
  for (;;) {
    if (P->Fd < 0) {
      if (!Reopened) {
        Reopened = true;
        TryDevice(*P);
      }
      if (P->Fd < 0) {
        WaitUntil(Deadline);
        return 0;
      }
    }
    std::int64_t Left = Deadline - Sys.NowMs();
    pollfd Fd{P->Fd, POLLIN, 0};
    int Ready = Sys.Poll(&Fd, 1, int(Left > 0 ? Left : 0));
    if (Ready < 0) {
      if (errno != EINTR && errno != EAGAIN) DropDevice(*P);
    } else if (Ready == 0) {
      return 0;
    } else if (Fd.revents & POLLIN) {
      // Data left before a hang-up is still taken; the hang-up shows next time.
      ReadResult R = ReadAvailable(*P);
      if (R == ReadResult::Data) return P->InBurst = true;
      if (R == ReadResult::Gone) DropDevice(*P);
    } else {
      DropDevice(*P);  // POLLHUP, POLLERR or POLLNVAL without data
    }
    if (Sys.NowMs() >= Deadline) return 0;
  }
}

char as_GetChar(int32_t Handle) {
  auto P = FindPort(Handle);
  if (!P) return 0;
  std::lock_guard G(P->Lock);
  if (!P->HasPending() && P->Fd >= 0 && ReadAvailable(*P) == ReadResult::Gone) DropDevice(*P);
  if (!P->HasPending()) return 0;
  return P->Pending[P->Next++];
}

void as_Interrupt(int32_t Handle) {
  auto P = FindPort(Handle);
  if (!P) return;
  const std::uint64_t One = 1;
  // Only fails when the counter is full, and then a wake is pending anyway.
  ssize_t Written = ::write(P->WakeFd, &One, sizeof One);
  (void)Written;
}

int32_t as_OpenError(char* Device, int32_t DeviceSize, int32_t* SystemError) {
  if (Device && DeviceSize > 0) {
    std::size_t N = std::min(std::strlen(LastOpen.Device), std::size_t(DeviceSize - 1));
    std::memcpy(Device, LastOpen.Device, N);
    Device[N] = '\0';
  }
  if (SystemError) *SystemError = LastOpen.Errno;
  return LastOpen.Code;
}

}  // extern "C"
