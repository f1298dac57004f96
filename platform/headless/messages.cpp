// The headless wait: there are no GUI events, so a wait only ends by a wake.
#include "platform/messages/messages_backend.h"
#include "platform/messages/thread_wake.h"

bool BackendWaitForWork(DWORD ThreadId, bool Block) {
  ThreadWake::For(ThreadId)->Wait(Block);
  return false;
}

void BackendWakeThread(DWORD ThreadId) { ThreadWake::For(ThreadId)->Wake(); }

void BackendForgetThread(DWORD ThreadId) { ThreadWake::Forget(ThreadId); }
