#include "serial/port_failure.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/runtime/runtime.h"
#include "serial/serlib_import.h"
#include "serlib/serlib.h"

namespace {

// Serial devices usually belong to this group; another one is named when
// the device says so.
constexpr const char* SerialGroup = "dialout";

std::string GroupOf(const std::string& Device) {
  struct stat St;
  if (stat(Device.c_str(), &St) != 0 || St.st_gid == 0) return SerialGroup;
  std::vector<char> Buffer(4096);
  group Entry, *Found = nullptr;
  if (getgrgid_r(St.st_gid, &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found) return SerialGroup;
  return Found->gr_name;
}

}  // namespace

std::string PortFailureText(int Code, const std::string& Device, int SystemError, const std::string& Holder,
                            const std::string& Group) {
  const std::string Dev = Utf8ToCp1252(Device);
  switch (Code) {
    case SERLIB_OPEN_MISSING:
      return "O dispositivo " + Dev +
             " n\xE3o existe: o leitor est\xE1 desligado ou a porta \xE9 outra (veja quorvane --list-ports).";
    case SERLIB_OPEN_NO_ACCESS:
      return "Sem permiss\xE3o para abrir " + Dev + ": entre no grupo " + Group + " (sudo usermod -aG " + Group +
             " $USER) e inicie a sess\xE3o de novo.";
    case SERLIB_OPEN_BUSY:
      return Dev + " est\xE1 em uso por outro programa" + (Holder.empty() ? "" : ": " + Utf8ToCp1252(Holder)) + ".";
    case SERLIB_OPEN_NOT_TTY:
      return Dev + " n\xE3o \xE9 uma porta serial (n\xE3o \xE9 um terminal).";
    case SERLIB_OPEN_SETTINGS:
      return "N\xFAmero de porta ou configura\xE7\xE3o de linha fora dos limites.";
    default:
      return Dev + ": " + Utf8ToCp1252(SystemError ? std::strerror(SystemError) : "erro desconhecido") + ".";
  }
}

std::string PortHolder(const std::string& Device) {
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
      if (S_ISCHR(St.st_mode) && St.st_rdev == Wanted.st_rdev) {
        Holds = true;
        break;
      }
    }
    closedir(Dir);
    if (Holds) {
      std::string Name;
      std::getline(std::ifstream(std::string("/proc/") + Entry->d_name + "/comm"), Name);
      Found = (Name.empty() ? std::string("?") : Name) + " (pid " + Entry->d_name + ")";
      break;
    }
  }
  closedir(Proc);
  return Found;
}

std::string PortFailureDetail() {
  if (!Serlib.as_OpenError) return {};
  char Device[4096] = "";
  std::int32_t SystemError = 0;
  const int Code = Serlib.as_OpenError(Device, sizeof Device, &SystemError);
  if (Code == SERLIB_OPEN_OK) return {};
  return PortFailureText(Code, Device, SystemError, Code == SERLIB_OPEN_BUSY ? PortHolder(Device) : std::string(),
                         Code == SERLIB_OPEN_NO_ACCESS ? GroupOf(Device) : std::string());
}
