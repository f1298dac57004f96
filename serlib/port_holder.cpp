/*
 * Searches the descriptors listed under /proc for one that has the same character device open, and
 * stops at the first process found.
 */
#include "serlib/port_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

std::string SerlibPortHolder(const std::string& Device) {
  struct stat Wanted;
  if (stat(Device.c_str(), &Wanted) != 0 || !S_ISCHR(Wanted.st_mode)) return {};
  DIR* Proc = opendir("/proc");
  if (!Proc) return {};
  std::string Found;
  const std::string Self = std::to_string(getpid());
  while (dirent* Entry = readdir(Proc)) {
    if (!std::isdigit(static_cast<unsigned char>(Entry->d_name[0])) || Self == Entry->d_name) continue;
    const std::string Fds = std::string("/proc/") + Entry->d_name + "/fd";
    DIR* Dir = opendir(Fds.c_str());
    if (!Dir) continue;  // another user's process: not ours to look into
    bool Holds = false;
    while (dirent* Fd = readdir(Dir)) {
      struct stat St;
      if (Fd->d_name[0] == '.' || stat((Fds + "/" + Fd->d_name).c_str(), &St) != 0) continue;
      // stat follows links on both sides, so comparing device numbers also finds a holder that
      // opened the device under another name.
      if (S_ISCHR(St.st_mode) && St.st_rdev == Wanted.st_rdev) {
        Holds = true;
        break;
      }
    }
    closedir(Dir);
    if (Holds) {
      std::string Name;
      std::getline(std::ifstream(std::string("/proc/") + Entry->d_name + "/comm"), Name);
      // The process may have ended meanwhile, leaving no name to read; the result then looks like
      // "? (pid 412)".
      Found = (Name.empty() ? std::string("?") : Name) + " (pid " + Entry->d_name + ")";
      break;
    }
  }
  closedir(Proc);
  return Found;
}
