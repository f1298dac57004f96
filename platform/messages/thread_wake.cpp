/*
 * Keeps one sticky wake flag per thread id in a locked, process-wide table. Wake sets the flag and
 * Wait or Take clears it, so a wake that comes before the wait is kept.
 */
#include "platform/messages/thread_wake.h"

#include <map>

namespace {

std::mutex& TableLock() {
  static auto* M = new std::mutex;  // never destroyed: threads may still post at exit
  return *M;
}
std::map<DWORD, std::shared_ptr<ThreadWake>>& Table() {
  static auto* T = new std::map<DWORD, std::shared_ptr<ThreadWake>>;
  return *T;
}

}  // namespace

std::shared_ptr<ThreadWake> ThreadWake::For(DWORD ThreadId) {
  std::lock_guard G(TableLock());
  auto& W = Table()[ThreadId];
  if (!W) W = std::make_shared<ThreadWake>();
  return W;
}

void ThreadWake::Forget(DWORD ThreadId) {
  std::lock_guard G(TableLock());
  Table().erase(ThreadId);
}

void ThreadWake::Wake() {
  {
    std::lock_guard L(Lock);
    Pending = true;
  }
  Woken.notify_all();
}

void ThreadWake::Wait(bool Block) {
  std::unique_lock L(Lock);
  // The predicate is tested before sleeping, so an earlier Wake ends the wait at once.
  if (Block) Woken.wait(L, [&] { return Pending; });
  Pending = false;
}

bool ThreadWake::Take() {
  std::lock_guard L(Lock);
  bool Was = Pending;
  Pending = false;
  return Was;
}
