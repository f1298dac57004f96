/*
 * Looks a settings value up through an ordered list of files and returns the first hit.
 * SystemDefaultValue parses each candidate with ReadDefaults, walks down its key tree and goes on
 * to the next file when the file, the key or the value is missing. Files are read again at each
 * lookup; the one thing kept between calls is the record of damaged files already reported.
 */
#include "platform/registry/system_defaults.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/runtime/runtime.h"

namespace RegStore {

namespace {

// Says once per damaged file version that it is skipped.
void ReportDamaged(const std::string& Path, const struct stat& Info, const std::string& Reason) {
  // Path, modification time and size identify a file version, so an edited file that is still
  // damaged is reported again. The lock is dropped before the notice goes out, so the handler does
  // not run under it.
  static std::mutex Mutex;
  static std::set<std::tuple<std::string, long, long, off_t>> Told;
  {
    std::lock_guard Lock(Mutex);
    if (!Told.emplace(Path, Info.st_mtim.tv_sec, Info.st_mtim.tv_nsec, Info.st_size).second) return;
  }
  PlatformNotice("the system-wide settings file " + Path + " is damaged (" + Reason + "); it is ignored");
}

bool ReadDefaults(const std::string& Path, Key& Root) {
  struct stat Info;
  if (stat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) return false;
  if (static_cast<std::size_t>(Info.st_size) > MaxStoreSize) {
    ReportDamaged(Path, Info, "too large");
    return false;
  }
  std::ifstream File(Path, std::ios::binary);
  if (!File) return false;
  std::ostringstream Text;
  Text << File.rdbuf();
  std::string Error;
  if (ParseStore(Text.str(), Root, Error)) return true;
  ReportDamaged(Path, Info, Error);
  return false;
}

}  // namespace

std::vector<std::string> SystemDefaultsPaths() {
  const char* Dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string List = Dirs && *Dirs ? Dirs : "/etc/xdg";
  std::vector<std::string> Paths;
  std::size_t Start = 0;
  // "/a/:rel:/b" gives /a/quorvane/registry and /b/quorvane/registry. After the last folder Start
  // is one past the size, which ends the loop.
  while (Start <= List.size()) {
    std::size_t End = List.find(':', Start);
    if (End == std::string::npos) End = List.size();
    std::string Dir = List.substr(Start, End - Start);
    while (Dir.size() > 1 && Dir.back() == '/') Dir.pop_back();
    if (!Dir.empty() && Dir[0] == '/') Paths.push_back(Dir + "/quorvane/registry");
    Start = End + 1;
  }
  return Paths;
}

std::optional<Value> SystemDefaultValue(const std::string& Path, const std::string& Name) {
  for (const std::string& File : SystemDefaultsPaths()) {
    // A fresh tree for each file keeps entries of a rejected or earlier file out of this lookup.
    Key Root;
    if (!ReadDefaults(File, Root)) continue;
    Key* At = &Root;
    std::size_t Start = 0;
    while (At && Start < Path.size()) {
      std::size_t End = Path.find('\\', Start);
      if (End == std::string::npos) End = Path.size();
      At = At->FindSubKey(std::string_view(Path).substr(Start, End - Start));
      Start = End + 1;
    }
    if (!At) continue;
    if (Value* v = At->FindValue(Name)) return *v;
  }
  return std::nullopt;
}

}  // namespace RegStore
