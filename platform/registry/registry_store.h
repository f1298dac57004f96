// The file behind HKEY_CURRENT_USER: where it lives, and reading and
// changing it safely while other processes do the same. Its text form is
// registry_format.h.
//
// Every system call goes through a table (RegStoreSys) that tests replace
// to inject failures: a failed write, a full disk, a failed rename or lock.
// Nothing here prints: a damaged file is reported through PlatformNotice
// (platform/runtime), the rest as the status of the call.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>

#include "platform/registry/registry_format.h"

namespace RegStore {

// ${XDG_CONFIG_HOME:-$HOME/.config}/quorvane/registry, following the rule
// that an empty or relative XDG_CONFIG_HOME is ignored. Empty when no home
// folder can be found.
std::string StorePath();

enum class StoreState {
  Missing,     // no file yet: empty store
  Loaded,
  Damaged,     // cannot be parsed: read as empty, kept aside on the next change
  Unreadable,  // an I/O error: nothing can be read or changed
};

struct Snapshot {
  Key Root;
  StoreState State = StoreState::Missing;
};

// The store as it is on disk now. Takes no lock: the file is only ever
// replaced whole. A damaged file is reported as a notice, once.
Snapshot ReadStore();

// Applies Change to the current contents under the writers' lock and, when
// it returns ERROR_SUCCESS having set Changed, replaces the file through a
// flushed temporary. Gives Change's status, or the store's own error: a
// failure on the way leaves the file as it was and no temporary behind. A
// file without write permission for this user (made read-only to lock the
// settings) is never replaced: ERROR_ACCESS_DENIED.
using ChangeFunc = std::function<LONG(Key& Root, bool& Changed)>;
LONG ChangeStore(const ChangeFunc& Change);

// Why the calling thread's last change failed in the store itself (not in
// what Change decided): which file or folder and why, as one English
// sentence ("The settings file ... is read-only."); empty after a change
// that succeeded or failed only in Change. The same sentence goes out as a
// notice when the failure happens.
std::string LastChangeFailure();

// How many handles the registry calls have given out and not yet closed.
std::size_t OpenHandleCount();

}  // namespace RegStore

// The system calls through which the store reaches its files. Each returns
// as its namesake does, with errno set on failure.
struct RegStoreSysCalls {
  int (*Open)(const char* Path, int Flags, mode_t Mode);
  int (*Close)(int Fd);
  ssize_t (*Read)(int Fd, void* Buffer, size_t Count);
  ssize_t (*Write)(int Fd, const void* Buffer, size_t Count);
  int (*Fstat)(int Fd, struct stat* Info);
  int (*Stat)(const char* Path, struct stat* Info);
  int (*Lstat)(const char* Path, struct stat* Info);
  int (*Mkdir)(const char* Path, mode_t Mode);
  // mkostemp(Template, O_CLOEXEC).
  int (*MakeTemp)(char* Template);
  int (*Fchmod)(int Fd, mode_t Mode);
  int (*Fsync)(int Fd);
  int (*Rename)(const char* From, const char* To);
  int (*Unlink)(const char* Path);
  int (*Flock)(int Fd, int Operation);
  DIR* (*OpenDir)(const char* Path);
  dirent* (*ReadDir)(DIR* Dir);
  int (*CloseDir)(DIR* Dir);
  // faccessat(AT_FDCWD, Path, Mode, AT_EACCESS).
  int (*Access)(const char* Path, int Mode);
};

// The table the store calls through. Change it only while no registry call
// runs.
RegStoreSysCalls& RegStoreSys();
void RegStoreRestoreSysCalls();
