#include "platform/thread/thread.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/runtime/runtime.h"

TThread::TThread() = default;

TThread::~TThread() {
  bool Join;
  {
    std::lock_guard G(FLock);
    // A thread that releases itself runs this on its own thread: no join.
    Join = FStarted && !FJoined && !pthread_equal(FHandle, pthread_self());
  }
  if (Join) {
    Terminate();
    while (ResumeThread() > 1) {
    }
    WaitFor();
  }
}

void TThread::WaitFor() {
  pthread_t Handle;
  {
    std::lock_guard G(FLock);
    if (!FStarted || FJoined) return;
    FJoined = true;
    Handle = FHandle;
  }
  pthread_join(Handle, nullptr);
}

bool TThread::Finished() const {
  std::lock_guard G(FLock);
  return FFinished;
}

void TThread::Suspend() {
  // The suspended flag is set inside, with the count: whoever sees it set
  // (a thread suspending itself) also finds the count raised.
  SuspendThread();
}

void TThread::Resume() {
  // The suspended flag is cleared inside ResumeThread, before the thread is
  // let go: a thread that frees itself may be gone by the time it returns.
  ResumeThread();
}

void TThread::Park(std::unique_lock<std::mutex>& Held) {
  FParked = true;
  FChanged.notify_all();
  FChanged.wait(Held, [this] { return FSuspendCount == 0; });
  FParked = false;
}

void TThread::SafePoint() {
  if (FSuspendCount.load() == 0) return;
  std::unique_lock G(FLock);
  if (FSuspendCount > 0) Park(G);
}

// Entering: the depth is raised before a waiting Suspend is looked for, and
// Suspend announces itself before it looks at the depth, so one of the two
// sees the other.
TThread::TAway::TAway(TThread& Thread) : FThread(Thread) {
  if (FThread.FAway.fetch_add(1) == 0 && FThread.FSuspendersWaiting.load() > 0) {
    std::lock_guard G(FThread.FLock);
    FThread.FChanged.notify_all();
  }
}

// Leaving: the depth is lowered before the count is read, and Suspend raises
// the count before it reads the depth. So a Suspend that still saw the
// thread away (and returned) has raised the count before this reads it, and
// the thread parks here; one that saw it back waits for the next park.
TThread::TAway::~TAway() {
  if (FThread.FAway.fetch_sub(1) != 1 || FThread.FSuspendCount.load() == 0) return;
  std::unique_lock G(FThread.FLock);
  if (FThread.FSuspendCount > 0) FThread.Park(G);
}

DWORD TThread::SuspendThread() {
  std::unique_lock G(FLock);
  const DWORD Previous = FSuspendCount;
  FSuspended = true;
  if (FFinished) return Previous;
  ++FSuspendCount;
  if (Previous == 0 && FStarted) {
    if (pthread_equal(FHandle, pthread_self())) {
      Park(G);
    } else {
      ++FSuspendersWaiting;
      FChanged.wait(G, [this] { return FParked || FAway.load() > 0 || FFinished; });
      --FSuspendersWaiting;
    }
  }
  return Previous;
}

DWORD TThread::ResumeThread() {
  std::lock_guard G(FLock);
  DWORD Previous = FSuspendCount;
  if (Previous == 0) return 0;
  if (--FSuspendCount > 0) return Previous;
  FSuspended = false;
  if (FStarted) {
    // Notified under the lock: the thread cannot go on (and perhaps release
    // itself) before this call has let go of the object.
    FChanged.notify_all();
  } else if (!FFinished) {
    int Error = pthread_create(&FHandle, nullptr, ThreadProc, this);
    if (Error != 0) {
      FSuspendCount = Previous;
      throw Exception("Thread creation error: " + std::string(std::strerror(Error)));
    }
    FStarted = true;
  }
  return Previous;
}

void* TThread::ThreadProc(void* Arg) {
  auto* Self = static_cast<TThread*>(Arg);
  if (Self->Name) pthread_setname_np(pthread_self(), Self->Name);
  // A Suspend may have come between the start and the first instruction of
  // the body.
  Self->SafePoint();
  try {
    Self->Execute();
  } catch (...) {
    // A failure that leaves the body ends the thread silently.
  }
  bool Free;
  {
    std::lock_guard G(Self->FLock);
    Self->FFinished = true;
    Free = Self->FreeOnTerminate;
    Self->FChanged.notify_all();
  }
  if (Free) {
    pthread_detach(pthread_self());
    delete Self;
  }
  return nullptr;
}

DWORD GetTickCount() {
  timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return DWORD(std::uint64_t(Now.tv_sec) * 1000 + std::uint64_t(Now.tv_nsec) / 1000000);
}

void Sleep(DWORD Milliseconds) {
  if (Milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec Left{time_t(Milliseconds / 1000), long(Milliseconds % 1000) * 1000000L};
  while (nanosleep(&Left, &Left) != 0 && errno == EINTR) {
  }
}
