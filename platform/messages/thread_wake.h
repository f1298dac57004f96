// A sticky wake flag per thread, with a condition variable to sleep on: what
// a back end's wait uses for a thread that has no GUI events to handle.
// Shared by the back ends; safe from any thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/types/wintypes.h"

class ThreadWake {
 public:
  // The flag of ThreadId, made on first use.
  static std::shared_ptr<ThreadWake> For(DWORD ThreadId);
  // Drops the flag of a thread that has ended.
  static void Forget(DWORD ThreadId);

  // Sets the flag and wakes a thread sleeping in Wait.
  void Wake();
  // With Block, sleeps until the flag is set; then clears it.
  void Wait(bool Block);
  // Clears the flag; true when it was set.
  bool Take();

 private:
  std::mutex Lock;
  std::condition_variable Woken;
  bool Pending = false;
};
