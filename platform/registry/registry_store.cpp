// The store's file layer: its path, the writers' lock, reading, safe
// replacement and setting damaged files aside, all through RegStoreSys.
#include "platform/registry/registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/runtime/runtime.h"

namespace {

// Keeps the tree in one file and changes it by reading, modifying and replacing it under an
// exclusive lock. ChangeStore makes the folder; ChangeLocked takes the lock, rereads the file
// through ReadStore, runs the caller's function on the tree and passes the new text to
// ReplaceFile. Readers take no lock, because the rename shows them either the old file or the new
// one. Failing steps leave their errno and path in thread-local fields, from which ChangeStore
// makes the sentence that LastChangeFailure returns.
const RegStoreSysCalls RealSysCalls = {
    [](const char* Path, int Flags, mode_t Mode) { return ::open(Path, Flags, Mode); },
    [](int Fd) { return ::close(Fd); },
    [](int Fd, void* Buffer, size_t Count) { return ::read(Fd, Buffer, Count); },
    [](int Fd, const void* Buffer, size_t Count) { return ::write(Fd, Buffer, Count); },
    [](int Fd, struct stat* Info) { return ::fstat(Fd, Info); },
    [](const char* Path, struct stat* Info) { return ::stat(Path, Info); },
    [](const char* Path, struct stat* Info) { return ::lstat(Path, Info); },
    [](const char* Path, mode_t Mode) { return ::mkdir(Path, Mode); },
    [](char* Template) { return ::mkostemp(Template, O_CLOEXEC); },
    [](int Fd, mode_t Mode) { return ::fchmod(Fd, Mode); },
    [](int Fd) { return ::fsync(Fd); },
    [](const char* From, const char* To) { return ::rename(From, To); },
    [](const char* Path) { return ::unlink(Path); },
    [](int Fd, int Operation) { return ::flock(Fd, Operation); },
    [](const char* Path) { return ::opendir(Path); },
    [](DIR* Dir) { return ::readdir(Dir); },
    [](DIR* Dir) { return ::closedir(Dir); },
    [](const char* Path, int Mode) { return ::faccessat(AT_FDCWD, Path, Mode, AT_EACCESS); },
};

// The working copy of the table, whose entries can be replaced through RegStoreSys. Nothing guards
// it, so replace entries only while no other thread uses the store.
RegStoreSysCalls Sys = RealSysCalls;

}  // namespace

RegStoreSysCalls& RegStoreSys() { return Sys; }
void RegStoreRestoreSysCalls() { Sys = RealSysCalls; }

namespace RegStore {

namespace {

// The lock has a file of its own because each save puts a new file at the store's path; a lock on
// the old one would not stop a writer that opens the new one.
constexpr std::string_view LockName = "registry.lock";
// RemoveStaleTemporaries deletes whatever starts with this, so no file meant to stay in the folder
// may have such a name.
constexpr std::string_view TempPrefix = "registry.tmp-";

// The failing step's errno and the file or folder it worked on, for
// LastChangeFailure. Plain: nothing to destroy when a thread ends.
thread_local int FailErrno = 0;
// A longer path is cut to 4095 bytes. An empty text means that no path was noted, and
// DescribeFailure then uses the store's path.
thread_local char FailPath[4096];
thread_local bool FailFolder = false;

void NoteFailure(int Errno, const std::string& Path, bool Folder) {
  FailErrno = Errno;
  std::snprintf(FailPath, sizeof FailPath, "%s", Path.c_str());
  FailFolder = Folder;
}

// Each thread sees the outcome of its own last change. It is empty after a success and after a
// failure for which no errno was noted.
thread_local std::string LastFailure;

// Meant for the writing side: an errno not listed here becomes ERROR_CANTWRITE.
LONG FromErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    default:
      return ERROR_CANTWRITE;
  }
}

// A relative HOME is passed over, since the store would then move with the working directory.
// getpwuid_r also returns 0 when the user has no entry, hence the test of Found. An empty result
// means no home is known.
std::string HomeFolder() {
  const char* Home = std::getenv("HOME");
  if (Home && Home[0] == '/') return Home;
  struct passwd Entry;
  struct passwd* Found = nullptr;
  char Buffer[4096];
  if (getpwuid_r(getuid(), &Entry, Buffer, sizeof Buffer, &Found) == 0 && Found && Found->pw_dir &&
      Found->pw_dir[0] == '/') {
    return Found->pw_dir;
  }
  return {};
}

// The whole file, or an errno: ENOENT/ENOTDIR when there is none, EFBIG
// when it is too large to be a store.
int ReadWholeFile(const std::string& Path, std::string& Text, struct stat& Info) {
  int Fd = Sys.Open(Path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (Fd < 0) return errno;
  int Result = 0;
  // Asks the open descriptor, not the path, so Info describes the very file being read even if a
  // writer renames a new one into place meanwhile.
  if (Sys.Fstat(Fd, &Info) != 0) {
    Result = errno;
  } else if (!S_ISREG(Info.st_mode)) {
    // Stands for anything that is not a regular file, not just a folder; ReadStore then reports
    // the store as unreadable.
    Result = EISDIR;
  } else {
    char Chunk[65536];
    for (;;) {
      ssize_t n = Sys.Read(Fd, Chunk, sizeof Chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Result = errno;
        break;
      }
      if (n == 0) break;
      // Counts the bytes really read, since the file may grow after Fstat. Exactly MaxStoreSize
      // bytes pass; one more gives EFBIG.
      if (Text.size() + static_cast<std::size_t>(n) > MaxStoreSize) {
        Result = EFBIG;
        break;
      }
      Text.append(Chunk, static_cast<std::size_t>(n));
    }
  }
  Sys.Close(Fd);
  return Result;
}

// Says once per damaged file (not once per read) that it is being ignored.
void ReportDamaged(const std::string& Path, const struct stat& Info, const std::string& Reason) {
  static std::mutex Mutex;
  // One file is remembered for the whole process, by device, inode, size and modification time, so
  // a file that was edited but is still damaged is reported again.
  static struct stat Last {};
  {
    std::lock_guard<std::mutex> Lock(Mutex);
    if (Last.st_dev == Info.st_dev && Last.st_ino == Info.st_ino && Last.st_size == Info.st_size &&
        Last.st_mtim.tv_sec == Info.st_mtim.tv_sec && Last.st_mtim.tv_nsec == Info.st_mtim.tv_nsec) {
      return;
    }
    Last = Info;
  }
  PlatformNotice("the registry file " + Path + " is damaged (" + Reason + "); it is read as empty and will be kept as " +
                 Path + ".damaged when a setting is next saved");
}

// Tries each prefix in turn: /home/a/.config gives /home, /home/a and then the whole path, where
// Cut is npos and the loop ends.
LONG MakeFolders(const std::string& Dir) {
  for (std::size_t Cut = Dir.find('/', 1);; Cut = Dir.find('/', Cut + 1)) {
    std::string Part = Dir.substr(0, Cut);
    if (Sys.Mkdir(Part.c_str(), 0700) != 0 && errno != EEXIST) {
      // Names the parent, because that is the folder which refused the new entry.
      NoteFailure(errno, Part.substr(0, Part.rfind('/')), true);
      return FromErrno(errno);
    }
    if (Cut == std::string::npos) break;
  }
  // EEXIST is also what mkdir gives for a plain file, so the last part is checked here. A file
  // further up would already have failed the next mkdir with ENOTDIR.
  struct stat Info;
  if (Sys.Stat(Dir.c_str(), &Info) != 0) return FromErrno(errno);
  return S_ISDIR(Info.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

// Temporaries are only made under the lock, so any found while holding it
// were left by a writer that died.
void RemoveStaleTemporaries(const std::string& Dir) {
  DIR* d = Sys.OpenDir(Dir.c_str());
  if (!d) return;
  while (struct dirent* e = Sys.ReadDir(d)) {
    if (std::string_view(e->d_name).starts_with(TempPrefix)) Sys.Unlink((Dir + "/" + e->d_name).c_str());
  }
  Sys.CloseDir(d);
}

// Takes the first free name: .damaged, then .damaged-2 up to .damaged-1000. If all are taken the
// change is refused, so no earlier copy is overwritten.
LONG KeepDamaged(const std::string& Path) {
  for (int i = 1; i <= 1000; ++i) {
    std::string Aside = Path + ".damaged" + (i > 1 ? "-" + std::to_string(i) : "");
    struct stat Info;
    // Lstat makes a dangling symbolic link count as a taken name.
    if (Sys.Lstat(Aside.c_str(), &Info) == 0) continue;
    if (errno != ENOENT) return FromErrno(errno);
    if (Sys.Rename(Path.c_str(), Aside.c_str()) != 0) {
      // The damaged file has gone in the meantime, so nothing is left to keep.
      if (errno == ENOENT) return ERROR_SUCCESS;
      NoteFailure(errno, Path.substr(0, Path.rfind('/')), true);
      return FromErrno(errno);
    }
    PlatformNotice("kept the damaged registry file as " + Aside);
    return ERROR_SUCCESS;
  }
  return ERROR_CANTWRITE;
}

// A write may take only part of the text, so the loop goes on with the rest. Path is only for the
// failure message and names the store, not the temporary.
LONG WriteAll(int Fd, std::string_view Text, const std::string& Path) {
  while (!Text.empty()) {
    ssize_t n = Sys.Write(Fd, Text.data(), Text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      NoteFailure(errno, Path, false);
      return FromErrno(errno);
    }
    Text.remove_prefix(static_cast<std::size_t>(n));
  }
  return ERROR_SUCCESS;
}

// Write-to-temporary, flush and rename: a crash leaves the old file or the
// new one, never a torn one.
LONG ReplaceFile(const std::string& Dir, const std::string& Path, std::string_view Text) {
  // The temporary must be in the store's own folder, as rename cannot cross file systems. MakeTemp
  // overwrites the six X's in place, so Temp then holds the real name.
  std::string Temp = Dir + "/" + std::string(TempPrefix) + "XXXXXX";
  int Fd = Sys.MakeTemp(Temp.data());
  if (Fd < 0) {
    NoteFailure(errno, Dir, true);
    return FromErrno(errno);
  }
  LONG Status = ERROR_SUCCESS;
  if (Sys.Fchmod(Fd, 0600) != 0) {
    NoteFailure(errno, Path, false);
    Status = FromErrno(errno);
  }
  if (Status == ERROR_SUCCESS) Status = WriteAll(Fd, Text, Path);
  // The data must reach the disk before the rename does, or a power loss could leave the new name
  // on an incomplete file.
  if (Status == ERROR_SUCCESS && Sys.Fsync(Fd) != 0) {
    NoteFailure(errno, Path, false);
    Status = FromErrno(errno);
  }
  // Runs after a failed step too, so the descriptor is not leaked. Close can report a late write
  // error, which counts only if nothing failed earlier.
  if (Sys.Close(Fd) != 0 && Status == ERROR_SUCCESS) {
    NoteFailure(errno, Path, false);
    Status = FromErrno(errno);
  }
  if (Status == ERROR_SUCCESS && Sys.Rename(Temp.c_str(), Path.c_str()) != 0) {
    NoteFailure(errno, Dir, true);
    Status = FromErrno(errno);
  }
  if (Status != ERROR_SUCCESS) {
    Sys.Unlink(Temp.c_str());
    return Status;
  }
  // The rename itself is durable only once the folder is flushed.
  int DirFd = Sys.Open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (DirFd >= 0) {
    // The result is not used: the new file is already in place, so the change counts as made.
    Sys.Fsync(DirFd);
    Sys.Close(DirFd);
  }
  return ERROR_SUCCESS;
}

}  // namespace

// Reads the environment on each call. XDG_CONFIG_HOME counts only if absolute, and /home/a/cfg//
// gives /home/a/cfg/quorvane/registry. An empty result means that no base folder was found.
std::string StorePath() {
  std::string Base;
  const char* Config = std::getenv("XDG_CONFIG_HOME");
  if (Config && Config[0] == '/') {
    Base = Config;
  } else {
    std::string Home = HomeFolder();
    if (Home.empty()) return {};
    Base = Home + "/.config";
  }
  while (Base.size() > 1 && Base.back() == '/') Base.pop_back();
  return Base + "/quorvane/registry";
}

Snapshot ReadStore() {
  Snapshot s;
  std::string Path = StorePath();
  if (Path.empty()) return s;
  std::string Text;
  struct stat Info {};
  int e = ReadWholeFile(Path, Text, Info);
  if (e == ENOENT || e == ENOTDIR) return s;
  std::string Error;
  if (e == EFBIG) {
    Error = "larger than " + std::to_string(MaxStoreSize) + " bytes";
  } else if (e != 0) {
    // Kept apart from Damaged because a failed read says nothing about the contents: ChangeLocked
    // refuses to write over an unreadable store, but replaces a damaged one after setting it
    // aside.
    s.State = StoreState::Unreadable;
    return s;
  } else if (ParseStore(Text, s.Root, Error)) {
    s.State = StoreState::Loaded;
    return s;
  }
  s.State = StoreState::Damaged;
  ReportDamaged(Path, Info, Error);
  return s;
}

namespace {

// The sentence for the failure noted last, and the status it came with.
std::string DescribeFailure(const std::string& Path) {
  const std::string Where = FailPath[0] ? FailPath : Path;
  switch (FailErrno) {
    case EACCES:
    case EPERM:
    case EROFS:
      return FailFolder ? "The settings folder " + Where + " is read-only." : "The settings file " + Where + " is read-only.";
    case ENOSPC:
    case EDQUOT:
      return "The disk is full: " + Path + " cannot be written.";
    default:
      return "The settings file " + Path + " cannot be written: " + std::strerror(FailErrno) + ".";
  }
}

LONG ChangeLocked(const ChangeFunc& Change, const std::string& Path, const std::string& Dir) {
  int LockFd = Sys.Open((Dir + "/" + std::string(LockName)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (LockFd < 0) {
    NoteFailure(errno, Dir, true);
    return FromErrno(errno);
  }
  // Closing the descriptor releases the lock on every return below. The lock file itself stays: if
  // it were deleted, two writers could hold locks on different files.
  struct Unlock {
    int Fd;
    ~Unlock() { Sys.Close(Fd); }
  } Guard{LockFd};
  while (Sys.Flock(LockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      NoteFailure(errno, Dir, true);
      return FromErrno(errno);
    }
  }

  // Re-read under the lock so that another process's change is kept.
  Snapshot Current = ReadStore();
  if (Current.State == StoreState::Unreadable) return ERROR_CANTREAD;
  bool Changed = false;
  // Change runs with the lock held and must not call ChangeStore: that call would open the lock
  // file anew and wait for this one for ever. For the same reason the lock also keeps threads of
  // one process apart.
  LONG Status = Change(Current.Root, Changed);
  if (Status != ERROR_SUCCESS || !Changed) return Status;
  // A file its owner made read-only locks the settings: the rename below
  // would replace it all the same, so it is refused here. Root writes
  // anything, so for root only a file without any write bit counts.
  struct stat Info;
  // Mode 0444 fails the bit test (0444 & 0222 is 0) for any user; a 0644 file passes it, and
  // Access then decides for the calling user.
  if (Current.State != StoreState::Missing && Sys.Stat(Path.c_str(), &Info) == 0 &&
      ((Info.st_mode & 0222) == 0 || Sys.Access(Path.c_str(), W_OK) != 0)) {
    NoteFailure(EACCES, Path, false);
    return ERROR_ACCESS_DENIED;
  }
  std::string Text = FormatStore(Current.Root);
  // A larger file would be read back as damaged. Checking before the steps below leaves the folder
  // untouched on refusal.
  if (Text.size() > MaxStoreSize) return ERROR_CANTWRITE;
  // Must come before ReplaceFile, whose own temporary has the same prefix.
  RemoveStaleTemporaries(Dir);
  if (Current.State == StoreState::Damaged) {
    Status = KeepDamaged(Path);
    if (Status != ERROR_SUCCESS) return Status;
  }
  return ReplaceFile(Dir, Path, Text);
}

}  // namespace

std::string LastChangeFailure() { return LastFailure; }

LONG ChangeStore(const ChangeFunc& Change) {
  LastFailure.clear();
  // Clears what an earlier change on this thread noted, so that the test at the end sees only this
  // change's failure.
  FailErrno = 0;
  FailPath[0] = '\0';
  std::string Path = StorePath();
  if (Path.empty()) return ERROR_PATH_NOT_FOUND;
  std::string Dir = Path.substr(0, Path.rfind('/'));
  LONG Status = MakeFolders(Dir);
  if (Status == ERROR_SUCCESS) Status = ChangeLocked(Change, Path, Dir);
  // A status from the change function itself, an unreadable store or an oversized text notes no
  // errno, so such a failure gives only its status and no notice from here.
  if (Status != ERROR_SUCCESS && FailErrno != 0) {
    LastFailure = DescribeFailure(Path);
    PlatformNotice(LastFailure);
  }
  return Status;
}

}  // namespace RegStore
