// The system calls through which serlib reaches devices, the clock and the
// environment. Tests replace members of the table to inject failures
// (EINTR, EAGAIN, EIO, hang-ups) or to fake a device; SerlibRestoreSysCalls
// puts the real calls back.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>

struct SerlibSysCalls {
  int (*Open)(const char* Path, int Flags);
  int (*Close)(int Fd);
  ssize_t (*Read)(int Fd, void* Buffer, size_t Count);
  // Also serves as the plain wait (no descriptors) while a device is away.
  int (*Poll)(pollfd* Fds, nfds_t Count, int TimeoutMs);
  int (*TcGetAttr)(int Fd, termios* Attr);
  int (*TcSetAttr)(int Fd, int Actions, const termios* Attr);
  int (*Ioctl)(int Fd, unsigned long Request);
  // Monotonic milliseconds, for what is left of a wait after EINTR.
  std::int64_t (*NowMs)();
  // getenv: SERLIB_COMn, SERLIB_GAP_MS, XDG_CONFIG_HOME, HOME.
  const char* (*GetEnv)(const char* Name);
  // flock(2); null in a table that fakes devices: then nothing is locked.
  int (*Flock)(int Fd, int Operation) = nullptr;
  // "name (pid N)" of another process that has the device open, else empty
  // (serlib/port_holder.h); null in a table that fakes devices: then no
  // holder is looked for.
  std::string (*FindHolder)(const std::string& Path) = nullptr;
};

// The table serlib calls through. Change it only while no port call runs.
SerlibSysCalls& SerlibSys();
void SerlibRestoreSysCalls();
