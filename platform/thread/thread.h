// TThread: a worker thread object in the platform's class-library shape,
// with Windows-style suspend counting, plus the kernel's Sleep and
// GetTickCount.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <mutex>

#include "platform/types/wintypes.h"

class TThread {
 public:
  // Always created suspended (the body cannot run before the derived
  // object is built): the suspended flag is true, the suspend count 1, and
  // the Resume that brings the count to 0 starts the thread. Create with new
  // when FreeOnTerminate is to be set.
  TThread();
  // Asks the thread to end, lets it go if held, and waits for it; not for
  // FreeOnTerminate threads, which release themselves. This runs after the
  // derived parts are gone, so a class whose body uses its own fields ends
  // the thread in its own destructor (Terminate, Resume if held, WaitFor).
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Sets the suspended flag, then stops the thread; returns only once the
  // thread has really stopped (wherever it was: inside a system call, a
  // library, its own code). Counts, as SuspendThread does. Does nothing once
  // the thread has finished.
  void Suspend();
  // Lowers the suspend count; when it was 1, the thread runs again (or
  // starts) and the suspended flag is cleared. Raises Exception when the
  // system cannot create the thread.
  void Resume();
  // Only sets the terminate flag: no signal, no wait.
  void Terminate() { FTerminated.store(true, std::memory_order_relaxed); }

  bool Suspended() const { return FSuspended; }
  bool Terminated() const { return FTerminated.load(std::memory_order_relaxed); }
  // True once the body has returned or a failure has left it.
  bool Finished() const;
  // Waits until the body has ended (at once if it never started). Not from
  // the thread itself, and not for FreeOnTerminate threads.
  void WaitFor();

  // Set before the thread can end: when the body returns, or an exception
  // leaves it, the object deletes itself on its own thread.
  bool FreeOnTerminate = false;

 protected:
  // The thread body. An exception that leaves it ends the thread silently.
  virtual void Execute() = 0;

 private:
  static void* ThreadProc(void* Self);
  static void SuspendHandler(int);
  DWORD SuspendThread();
  DWORD ResumeThread();

  std::atomic<bool> FTerminated{false};
  bool FSuspended = true;
  mutable std::mutex FLock;  // guards the fields below
  pthread_t FHandle{};
  bool FStarted = false;
  bool FFinished = false;
  bool FJoined = false;
  DWORD FSuspendCount = 1;
  bool FStopped = false;  // a suspend signal was sent and not yet released
  sem_t FParked;   // posted by the thread once it has stopped in the handler
  sem_t FRelease;  // posted by the last Resume to let it go on
};

// Milliseconds since an arbitrary start, wrapping every 49.7 days; compare
// two readings by unsigned 32-bit difference.
DWORD GetTickCount();

// Blocks the calling thread for Milliseconds; 0 gives the processor to any
// other thread that is ready to run.
void Sleep(DWORD Milliseconds);
