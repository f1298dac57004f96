#include "app/session_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The folder for per-session files: $XDG_RUNTIME_DIR, else the program's
// settings folder (a session without a runtime folder is rare: one lock per
// user then), made when Make is set.
std::string LockFolder(bool Make) {
  const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
  if (Runtime && Runtime[0] == '/') return Runtime;
  const char* Config = std::getenv("XDG_CONFIG_HOME");
  const char* Home = std::getenv("HOME");
  std::string Dir;
  if (Config && Config[0] == '/')
    Dir = Config;
  else if (Home && Home[0] == '/')
    Dir = std::string(Home) + "/.config";
  else
    return {};
  Dir += "/quorvane";
  if (Make) mkdir(Dir.c_str(), 0700);
  return Dir;
}

// ":0.0" and ":0" are one session; anything but letters, digits, "." and "-"
// becomes "_".
std::string DisplayPart() {
  const char* Display = std::getenv("DISPLAY");
  if (!Display || !Display[0]) Display = std::getenv("WAYLAND_DISPLAY");
  if (!Display || !Display[0]) return {};
  std::string D = Display;
  auto Colon = D.rfind(':');
  if (Colon != std::string::npos) {
    auto Dot = D.find('.', Colon);
    if (Dot != std::string::npos) D.erase(Dot);
    if (Colon == 0) D.erase(0, 1);
  }
  for (char& C : D)
    if (!std::isalnum(static_cast<unsigned char>(C)) && C != '.' && C != '-') C = '_';
  return "-" + D;
}

int LockFd = -1;  // kept open while the process lives


std::string LockPath(bool MakeFolder) {
  std::string Folder = LockFolder(MakeFolder);
  return Folder.empty() ? std::string() : Folder + "/quorvane" + DisplayPart() + ".lock";
}

}  // namespace

std::string SessionLockPath() { return LockPath(false); }

TSessionLock LockSession(std::string& Holder, std::string& Problem) {
  const std::string Path = LockPath(true);
  if (Path.empty()) {
    Problem = "no folder for the session lock (XDG_RUNTIME_DIR and HOME are unset)";
    return TSessionLock::Unavailable;
  }
  int Fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd < 0) {
    Problem = Path + ": " + std::strerror(errno);
    return TSessionLock::Unavailable;
  }
  int Locked;
  do Locked = flock(Fd, LOCK_EX | LOCK_NB);
  while (Locked != 0 && errno == EINTR);
  if (Locked != 0) {
    const int Error = errno;
    if (Error == EWOULDBLOCK) {
      char Text[32] = "";
      ssize_t N = pread(Fd, Text, sizeof Text - 1, 0);
      Holder.assign(Text, N > 0 ? size_t(N) : 0);
      while (!Holder.empty() && (Holder.back() == '\n' || Holder.back() == '\0')) Holder.pop_back();
      close(Fd);
      return TSessionLock::HeldByOther;
    }
    close(Fd);
    Problem = Path + ": " + std::strerror(Error);
    return TSessionLock::Unavailable;
  }
  // Who holds it, for the message a second start prints.
  const std::string Pid = std::to_string(getpid()) + "\n";
  if (ftruncate(Fd, 0) != 0 || pwrite(Fd, Pid.data(), Pid.size(), 0) != ssize_t(Pid.size())) {
    // The lock holds without the note.
  }
  LockFd = Fd;
  return TSessionLock::Taken;
}
