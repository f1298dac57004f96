// The headless wait: one sticky wake flag with a condition variable per
// thread. There are no GUI events, so a wait only ends by a wake.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/messages/messages_backend.h"

namespace {

struct Waiter {
  std::mutex Lock;
  std::condition_variable Woken;
  bool Pending = false;
};

std::mutex& TableLock() {
  static auto* m = new std::mutex;  // never destroyed: threads may still post at exit
  return *m;
}
std::map<DWORD, std::shared_ptr<Waiter>>& Table() {
  static auto* t = new std::map<DWORD, std::shared_ptr<Waiter>>;
  return *t;
}

std::shared_ptr<Waiter> WaiterFor(DWORD ThreadId) {
  std::lock_guard g(TableLock());
  auto& w = Table()[ThreadId];
  if (!w) w = std::make_shared<Waiter>();
  return w;
}

}  // namespace

bool BackendWaitForWork(DWORD ThreadId, bool Block) {
  auto w = WaiterFor(ThreadId);
  std::unique_lock l(w->Lock);
  if (Block) w->Woken.wait(l, [&] { return w->Pending; });
  w->Pending = false;
  return false;
}

void BackendWakeThread(DWORD ThreadId) {
  auto w = WaiterFor(ThreadId);
  {
    std::lock_guard l(w->Lock);
    w->Pending = true;
  }
  w->Woken.notify_all();
}

void BackendForgetThread(DWORD ThreadId) {
  std::lock_guard g(TableLock());
  Table().erase(ThreadId);
}
