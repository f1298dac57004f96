// One driver per user session: a lock on a file in $XDG_RUNTIME_DIR named
// after the display, held for the life of the process. The kernel lets go of
// it when the process ends however it ends, so a crash never blocks the next
// start.
#pragma once

#include <string>

enum class TSessionLock {
  Taken,        // this process runs the session's driver
  HeldByOther,  // another one does; Holder names its process id when known
  Unavailable,  // no lock file could be made; Problem says why
};

TSessionLock LockSession(std::string& Holder, std::string& Problem);

// The lock file's path for this session's environment.
std::string SessionLockPath();
