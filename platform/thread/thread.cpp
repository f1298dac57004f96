#include "platform/thread/thread.h"

#include <sched.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/runtime/runtime.h"

namespace {

// The thread being run on this system thread, for the suspend handler.
__attribute__((tls_model("initial-exec"))) thread_local TThread* CurrentThread = nullptr;

// A real-time signal that nothing else in the program uses; it stops the
// receiving thread inside its handler until Resume lets it go.
int SuspendSignal() { return SIGRTMIN + 3; }

std::once_flag HandlerInstalled;

}  // namespace

void TThread::SuspendHandler(int) {
  int SavedErrno = errno;
  if (TThread* Self = CurrentThread) {
    // Only async-signal-safe calls here: the thread may have been stopped
    // anywhere, inside malloc or holding a lock.
    sem_post(&Self->FParked);
    while (sem_wait(&Self->FRelease) != 0) {
    }
  }
  errno = SavedErrno;
}

TThread::TThread() {
  sem_init(&FParked, 0, 0);
  sem_init(&FRelease, 0, 0);
}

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
  sem_destroy(&FParked);
  sem_destroy(&FRelease);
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
  FSuspended = true;
  SuspendThread();
}

void TThread::Resume() {
  // The suspended flag is cleared inside ResumeThread, before the thread is
  // let go: a thread that frees itself may be gone by the time it returns.
  ResumeThread();
}

DWORD TThread::SuspendThread() {
  bool Wait = false;
  DWORD Previous;
  {
    std::lock_guard G(FLock);
    Previous = FSuspendCount;
    if (FFinished) return Previous;
    ++FSuspendCount;
    if (Previous == 0 && FStarted) {
      // The target handles the signal before it runs any more of its own
      // code, so it cannot reach the end of its body (which takes FLock)
      // without stopping first.
      pthread_kill(FHandle, SuspendSignal());
      FStopped = true;
      Wait = true;
    }
  }
  // Waited for outside the lock: a thread suspending itself stops inside
  // pthread_kill above and needs Resume (which takes FLock) to go on.
  if (Wait)
    while (sem_wait(&FParked) != 0) {
    }
  return Previous;
}

DWORD TThread::ResumeThread() {
  std::lock_guard G(FLock);
  DWORD Previous = FSuspendCount;
  if (Previous == 0) return 0;
  if (--FSuspendCount > 0) return Previous;
  FSuspended = false;
  if (FStopped) {
    FStopped = false;
    sem_post(&FRelease);
  } else if (!FStarted && !FFinished) {
    std::call_once(HandlerInstalled, [] {
      struct sigaction Action;
      std::memset(&Action, 0, sizeof Action);
      Action.sa_handler = SuspendHandler;
      sigfillset(&Action.sa_mask);
      Action.sa_flags = SA_RESTART;
      sigaction(SuspendSignal(), &Action, nullptr);
    });
    // The new thread starts with the suspend signal blocked and unblocks it
    // once it knows its object, so an early Suspend waits rather than being lost.
    sigset_t Block, Saved;
    sigemptyset(&Block);
    sigaddset(&Block, SuspendSignal());
    pthread_sigmask(SIG_BLOCK, &Block, &Saved);
    int Error = pthread_create(&FHandle, nullptr, ThreadProc, this);
    pthread_sigmask(SIG_SETMASK, &Saved, nullptr);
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
  CurrentThread = Self;
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SuspendSignal());
  pthread_sigmask(SIG_UNBLOCK, &Signals, nullptr);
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
  }
  if (Free) {
    pthread_detach(pthread_self());
    delete Self;
  }
  CurrentThread = nullptr;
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
