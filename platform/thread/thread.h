// TThread: a worker thread object in the platform's class-library shape,
// with Windows-style suspend counting, plus the kernel's Sleep and
// GetTickCount.
//
// Suspension is cooperative. A thread is never stopped at an arbitrary
// instruction (inside malloc, holding a lock, halfway through a message on
// a display connection), so a suspended thread can never hold anything the
// suspending one needs. It is held only where its own code says it may be:
// at a SafePoint, or at the end of a stretch marked with TAway.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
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

  // Sets the suspended flag and raises the suspend count, as SuspendThread
  // does. When the count leaves 0, returns only once the thread is held:
  // parked at a SafePoint, or inside a TAway stretch that it cannot leave
  // until resumed. From the thread itself, parks it at once. Does nothing
  // once the thread has finished. A body that never reaches a SafePoint or
  // a TAway keeps the caller waiting until it ends.
  void Suspend();
  // Lowers the suspend count; when it was 1, the thread runs again (or
  // starts) and the suspended flag is cleared. Raises Exception when the
  // system cannot create the thread.
  void Resume();
  // Only sets the terminate flag: no signal, no wait.
  void Terminate() { FTerminated.store(true); }

  bool Suspended() const { return FSuspended; }
  bool Terminated() const { return FTerminated.load(); }
  // True once the body has returned or a failure has left it.
  bool Finished() const;
  // Waits until the body has ended (at once if it never started). Not from
  // the thread itself, and not for FreeOnTerminate threads.
  void WaitFor();

  // Set before the thread can end: when the body returns, or an exception
  // leaves it, the object deletes itself on its own thread.
  bool FreeOnTerminate = false;
  // Set before the thread starts: the name /proc and debuggers show for it
  // (15 characters at most); none when null.
  const char* Name = nullptr;

 protected:
  // The thread body. An exception that leaves it ends the thread silently.
  virtual void Execute() = 0;

  // Body only: parks here while the thread is suspended.
  void SafePoint();

  // Body only, on the stack: marks a stretch (typically a call into a
  // library that may block for long, or that waits for another thread) in
  // which the body touches nothing that Suspend is meant to protect.
  // Suspend need not wait for such a stretch to end; the thread parks at
  // its end instead. Stretches may nest.
  class TAway {
   public:
    explicit TAway(TThread& Thread);
    ~TAway();
    TAway(const TAway&) = delete;
    TAway& operator=(const TAway&) = delete;

   private:
    TThread& FThread;
  };

 private:
  static void* ThreadProc(void* Self);
  DWORD SuspendThread();
  DWORD ResumeThread();
  // With FLock held, on the thread itself: waits until the count is 0.
  void Park(std::unique_lock<std::mutex>& Held);

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FSuspended{true};
  mutable std::mutex FLock;  // guards the fields below
  std::condition_variable FChanged;
  pthread_t FHandle{};
  bool FStarted = false;
  bool FFinished = false;
  bool FJoined = false;
  bool FParked = false;  // waiting in Park
  // Changed under FLock, but also read without it: the thread's safe points
  // and stretches cost no lock while nobody suspends it. The order of the
  // stretch's and Suspend's reads and writes of these is what makes that
  // safe (see TAway).
  std::atomic<DWORD> FSuspendCount{1};
  std::atomic<int> FAway{0};             // depth of TAway stretches the thread is in
  std::atomic<int> FSuspendersWaiting{0};  // Suspend calls waiting for a hold
};

// Milliseconds since an arbitrary start, wrapping every 49.7 days; compare
// two readings by unsigned 32-bit difference.
DWORD GetTickCount();

// Blocks the calling thread for Milliseconds; 0 gives the processor to any
// other thread that is ready to run.
void Sleep(DWORD Milliseconds);
