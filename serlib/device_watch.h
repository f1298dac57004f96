// Waiting for a device path to appear, or to change its owner, group, mode
// or ACL, without a timer: inotify on the folder of each name on the way
// (the path itself, each link it leads through, and the nearest existing
// folder while a folder on the way is missing, as /dev/serial/by-id is
// while no USB serial adapter is plugged in).
#pragma once

#include <string>
#include <utility>
#include <vector>

class SerlibDeviceWatch {
 public:
  // Arms the watches for Path as things are now. Arm before trying the
  // device, so that a change right after the try is not missed.
  explicit SerlibDeviceWatch(const std::string& Path);
  ~SerlibDeviceWatch();
  SerlibDeviceWatch(const SerlibDeviceWatch&) = delete;
  SerlibDeviceWatch& operator=(const SerlibDeviceWatch&) = delete;

  // Readable when something happened; -1 when no watch could be set (the
  // caller then has to try again on a timer).
  int Fd() const { return Watches.empty() ? -1 : Inotify; }
  // Takes the pending events; true when one concerns the path, so that it
  // is worth trying the device again (and arming a new watch).
  bool Changed();

 private:
  void Arm(const std::string& Path, int Depth);
  void Watch(const std::string& Folder, const std::string& Name);

  int Inotify = -1;
  std::vector<std::pair<int, std::string>> Watches;  // (watch, name in its folder)
};
