// What a back end supplies to the message core: the one wait of a thread
// that has nothing in its queue, and the wake that ends it. A GUI back end
// handles its toolkit's events inside this wait (on its GUI thread), so
// GetMessageA, WaitMessage and modal loops never poll.
#pragma once

#include "platform/types/wintypes.h"

// Called by the core on thread ThreadId (the calling thread), with no lock
// held. Handles whatever GUI events are ready for this thread. With Block,
// and when none were ready, first sleeps until BackendWakeThread(ThreadId)
// is called or GUI events arrive. A wake that came before the call is not
// lost: the call returns at once (and may consume it, also when Block is
// false). Returning without cause is allowed; the core checks its queue
// after every return. Returns true when GUI events were handled.
bool BackendWaitForWork(DWORD ThreadId, bool Block);

// Ends (or pre-empts) the wait of thread ThreadId. Called from any thread,
// after the core has put something into that thread's queue.
void BackendWakeThread(DWORD ThreadId);

// The core's queue of thread ThreadId is gone (the thread has ended); the
// back end may drop what it keeps for it. Called on any thread.
void BackendForgetThread(DWORD ThreadId);
