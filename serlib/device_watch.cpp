/*
 * Sets inotify watches on the folders a device path leads through, and tells whether arriving
 * events concern a name looked for there. The constructor arms the watches, going from link to
 * target; Watches pairs each watch number with the awaited name, and Changed matches events
 * against those pairs. Changed does not arm anything again, so WaitFirst makes a new object for
 * each try of the device.
 */
#include "serlib/device_watch.h"

#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Links followed before giving up on a loop.
constexpr int MaxLinks = 8;

std::string FolderOf(const std::string& Path) {
  const auto Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string NameOf(const std::string& Path) {
  const auto Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

}  // namespace

SerlibDeviceWatch::SerlibDeviceWatch(const std::string& Path) {
  Inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (Inotify >= 0) Arm(Path, 0);
}

SerlibDeviceWatch::~SerlibDeviceWatch() {
  if (Inotify >= 0) close(Inotify);
}

void SerlibDeviceWatch::Watch(const std::string& Folder, const std::string& Name) {
  // A node appearing, going, renamed into place, or its owner, mode or ACL
  // changed; and the folder itself going.
  const uint32_t Events = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                          IN_MOVE_SELF | IN_ONLYDIR;
  const int W = inotify_add_watch(Inotify, Folder.c_str(), Events);
  if (W >= 0) Watches.push_back({W, Name});
}

void SerlibDeviceWatch::Arm(const std::string& Path, int Depth) {
  struct stat St;
  if (lstat(Path.c_str(), &St) != 0) {
    // The nearest folder on the way that exists, for the next name to appear.
    std::string Folder = FolderOf(Path), Name = NameOf(Path);
    // If /dev/serial is missing, /dev/serial/by-id/x climbs to folder /dev and name serial. "/"
    // and "." must end the climb, since FolderOf gives them back unchanged.
    while (Folder != "/" && Folder != "." && lstat(Folder.c_str(), &St) != 0) {
      Name = NameOf(Folder);
      Folder = FolderOf(Folder);
    }
    Watch(Folder, Name);
    return;
  }
  Watch(FolderOf(Path), NameOf(Path));
  if (!S_ISLNK(St.st_mode) || Depth >= MaxLinks) return;
  char Target[PATH_MAX];
  const ssize_t N = readlink(Path.c_str(), Target, sizeof Target - 1);
  if (N <= 0) return;
  std::string To(Target, size_t(N));
  // A relative target counts from the link's own folder, not from the working directory.
  if (To[0] != '/') To = FolderOf(Path) + "/" + To;
  Arm(To, Depth + 1);
}

bool SerlibDeviceWatch::Changed() {
  bool Relevant = false;
  alignas(inotify_event) char Buffer[4096];
  for (;;) {
    const ssize_t N = read(Inotify, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    for (ssize_t At = 0; At < N;) {
      const auto* E = reinterpret_cast<const inotify_event*>(Buffer + At);
      At += ssize_t(sizeof(inotify_event) + E->len);
      // Lost events or a lost watch leave no name to compare, so they count as a change.
      if (E->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        Relevant = true;
        continue;
      }
      if (E->len == 0) continue;
      const std::string Name = E->name;  // NUL-padded
      // inotify gives one folder the same watch number again, so several pairs can share W and
      // each is checked.
      for (const auto& [W, Awaited] : Watches)
        if (W == E->wd && Awaited == Name) Relevant = true;
    }
  }
  return Relevant;
}
