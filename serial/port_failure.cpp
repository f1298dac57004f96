/*
 * Works out why a serial port could not be opened and puts the reason and remedy into words.
 * PortFailureDetail takes the code, device and system error from the serial library. For a refused
 * device, ReadNodeAccess and OwnCredentials gather the facts, JudgeAccess turns them into one case
 * without touching the system, and NoAccessText words it; for a busy one, PortHolder looks for the
 * holder. The Portuguese texts are Windows-1252, so names and paths, which arrive as UTF-8, are
 * converted before they are joined to them.
 */
#include "serial/port_failure.h"

#include <acl/libacl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/runtime/runtime.h"
#include "serial/serlib_import.h"
#include "serlib/port_holder.h"
#include "serlib/serlib.h"

namespace {

template <typename Id>
bool Has(const std::vector<Id>& Set, Id Wanted) {
  return std::find(Set.begin(), Set.end(), Wanted) != Set.end();
}

// Falls back to the number as text when the group has no entry or the lookup fails, so the message
// still identifies it.
std::string GroupName(gid_t Gid) {
  std::vector<char> Buffer(4096);
  group Entry, *Found = nullptr;
  if (getgrgid_r(Gid, &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found) return std::to_string(Gid);
  return Found->gr_name;
}

std::string UserName(uid_t Uid) {
  std::vector<char> Buffer(4096);
  passwd Entry, *Found = nullptr;
  if (getpwuid_r(Uid, &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found) return std::to_string(Uid);
  return Found->pw_name;
}

// Four octal digits, with the set-id and sticky bits in the first: read and write for owner and
// group gives "0660". The mask keeps the text within the buffer.
std::string ModeText(mode_t Mode) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "%04o", unsigned(Mode & 07777));
  return Text;
}

// The node's name as the kernel knows it (ttyUSB0 for a by-id link), for a
// udev rule.
std::string KernelName(const std::string& Device) {
  // When the path cannot be resolved, the last part of the path as given is used. With no slash,
  // rfind gives npos, and npos + 1 wraps to 0, which keeps the whole string.
  char Resolved[PATH_MAX];
  const std::string Path = realpath(Device.c_str(), Resolved) ? std::string(Resolved) : Device;
  return Path.substr(Path.rfind('/') + 1);
}

// And carries its own spaces and stands only before the last name: three users with " and " give
// "a, b and c", a single one just "a".
std::string Names(const std::vector<uid_t>& Users, const char* And) {
  std::string Text;
  for (std::size_t I = 0; I < Users.size(); ++I)
    Text += (I == 0 ? "" : I + 1 == Users.size() ? And : ", ") + UserName(Users[I]);
  return Text;
}

std::string Facts(const TNodeAccess& Node, const char* Owner, const char* Group, const char* Mode) {
  return std::string(Owner) + " " + UserName(Node.Owner) + ", " + Group + " " + GroupName(Node.Group) + ", " + Mode +
         " " + ModeText(Node.Mode);
}

// The uaccess tag has the login manager grant the device to the user of the active local session,
// so the rule names no user or group.
std::string UdevRule(const std::string& Device) { return "KERNEL==\"" + KernelName(Device) + "\", TAG+=\"uaccess\""; }

}  // namespace

// Tests run from access already held to the remedy that asks most of the user, and the first match
// decides. For a node of root and group 20 with mode 0660, a process in group 20 is Allowed; if
// only the group database lists its user there, the answer is LogInAgain; otherwise it is
// JoinGroup with 20.
TPortAccess JudgeAccess(const TNodeAccess& Node, const TCredentials& Me) {
  TPortAccess Result;
  // The owner's entry is the only one that applies to the owner.
  if (Me.User == Node.Owner) {
    if (Node.OwnerRw) return Result;
    Result.Kind = TPortAccess::OwnerMode;
    return Result;
  }
  if (Node.OtherRw || Has(Node.Users, Me.User)) return Result;
  std::vector<gid_t> Granted;
  // The owning group goes in first, so JoinGroup, which takes the front, prefers it to groups
  // named in the ACL.
  if (Node.GroupRw) Granted.push_back(Node.Group);
  for (gid_t G : Node.Groups)
    if (!Has(Granted, G)) Granted.push_back(G);
  for (gid_t G : Granted)
    if (Has(Me.Groups, G)) return Result;
  // The loop above has returned if the process holds any granted group, so a match here is one the
  // database knows and this session lacks.
  for (gid_t G : Granted)
    if (Has(Me.UserGroups, G)) {
      Result.Kind = TPortAccess::LogInAgain;
      Result.Group = G;
      return Result;
    }
  if (!Granted.empty()) {
    Result.Kind = TPortAccess::JoinGroup;
    Result.Group = Granted.front();
    return Result;
  }
  Result.Kind = TPortAccess::OthersOnly;
  Result.Who.push_back(0);  // a superuser opens anything
  // Root is in the list already, hence the test for 0. An owner 1000 with read and write and an
  // ACL user 1001 give 0, 1000, 1001.
  if (Node.OwnerRw && Node.Owner != 0) Result.Who.push_back(Node.Owner);
  for (uid_t U : Node.Users)
    if (!Has(Result.Who, U)) Result.Who.push_back(U);
  return Result;
}

bool ReadNodeAccess(const std::string& Device, TNodeAccess& Node) {
  struct stat St;
  if (stat(Device.c_str(), &St) != 0) return false;
  Node = {};
  Node.Owner = St.st_uid;
  Node.Group = St.st_gid;
  Node.Mode = St.st_mode & 07777;
  // Both bits must be set: a port is opened for reading and writing, so read alone counts as no
  // access.
  Node.OwnerRw = (St.st_mode & 0600) == 0600;
  Node.GroupRw = (St.st_mode & 060) == 060;
  Node.OtherRw = (St.st_mode & 06) == 06;
  // With an ACL the group bits of the mode are its mask, not the group's.
  acl_t Acl = acl_get_file(Device.c_str(), ACL_TYPE_ACCESS);
  // With no ACL to read, the rights taken from the mode above stand as they are.
  if (!Acl) return true;
  // Mask starts true because an ACL without a mask entry limits nothing.
  bool Mask = true, GroupObj = false;
  acl_entry_t Entry;
  for (int Which = ACL_FIRST_ENTRY; acl_get_entry(Acl, Which, &Entry) == 1; Which = ACL_NEXT_ENTRY) {
    acl_tag_t Tag;
    acl_permset_t Perms;
    if (acl_get_tag_type(Entry, &Tag) != 0 || acl_get_permset(Entry, &Perms) != 0) continue;
    const bool Rw = acl_get_perm(Perms, ACL_READ) == 1 && acl_get_perm(Perms, ACL_WRITE) == 1;
    if (Tag == ACL_MASK) {
      Mask = Rw;
    } else if (Tag == ACL_GROUP_OBJ) {
      GroupObj = Rw;
    } else if (Tag == ACL_USER || Tag == ACL_GROUP) {
      // acl_get_qualifier returns allocated memory holding the user or group id; it is copied out
      // and then released with acl_free.
      void* Id = acl_get_qualifier(Entry);
      if (!Id) continue;
      if (Rw && Tag == ACL_USER) Node.Users.push_back(*static_cast<uid_t*>(Id));
      if (Rw && Tag == ACL_GROUP) Node.Groups.push_back(*static_cast<gid_t*>(Id));
      acl_free(Id);
    }
  }
  acl_free(Acl);
  // The mask caps named users, named groups and the owning group, but not the owner or others. An
  // entry rw- under a mask r-- is left with reading only, so none of those entries counts.
  if (!Mask) {
    Node.Users.clear();
    Node.Groups.clear();
  }
  // A minimal ACL has no mask entry: then GroupObj is the mode's group bits.
  Node.GroupRw = GroupObj && Mask;
  return true;
}

TCredentials OwnCredentials() {
  TCredentials Me;
  Me.User = geteuid();
  // A size of 0 only asks for the count. The second call may return fewer, or -1 on failure, so
  // the list is cut to what it reports, at least 0.
  const int Count = getgroups(0, nullptr);
  if (Count > 0) {
    Me.Groups.resize(std::size_t(Count));
    Me.Groups.resize(std::size_t(std::max(0, getgroups(Count, Me.Groups.data()))));
  }
  // getgroups need not include the effective group. A duplicate does no harm, as the list is only
  // searched.
  Me.Groups.push_back(getegid());
  std::vector<char> Buffer(4096);
  passwd Entry, *Found = nullptr;
  // If the user has no entry, UserGroups stays empty and JudgeAccess cannot answer LogInAgain.
  if (getpwuid_r(Me.User, &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found) {
    int N = 64;
    std::vector<gid_t> Groups(static_cast<std::size_t>(N));
    // When the array is too small, getgrouplist returns -1 and puts the needed count in N: with 70
    // groups, N goes from 64 to 70 and the second call has room for all.
    if (getgrouplist(Found->pw_name, Found->pw_gid, Groups.data(), &N) < 0) {
      Groups.resize(std::size_t(N));
      getgrouplist(Found->pw_name, Found->pw_gid, Groups.data(), &N);
    }
    Groups.resize(std::size_t(std::max(0, N)));
    Me.UserGroups = Groups;
  }
  return Me;
}

std::string NoAccessText(const std::string& Device, const TNodeAccess& Node, const TPortAccess& Access) {
  const std::string Dev = Utf8ToCp1252(Device);
  // In these literals a \x escape takes in every hex digit that follows, so a letter from a to f
  // right after one needs a split literal; the o after \xE3 does not.
  const std::string Lead = "Sem permiss\xE3o para abrir " + Dev + ": ";
  switch (Access.Kind) {
    case TPortAccess::JoinGroup: {
      const std::string G = Utf8ToCp1252(GroupName(Access.Group));
      return Lead + "o grupo " + G + " pode abri-lo; entre nele (sudo usermod -aG " + G +
             " $USER) e inicie a sess\xE3o de novo.";
    }
    case TPortAccess::LogInAgain:
      return Lead + "voc\xEA entrou no grupo " + Utf8ToCp1252(GroupName(Access.Group)) +
             " depois que esta sess\xE3o come\xE7ou; inicie a sess\xE3o de novo.";
    case TPortAccess::OwnerMode:
      return Lead + "o modo " + ModeText(Node.Mode) + " n\xE3o deixa nem o dono ler e escrever (chmod u+rw " + Dev +
             ").";
    case TPortAccess::OthersOnly:
      return Lead + "s\xF3 " + Utf8ToCp1252(Names(Access.Who, " e ")) + " pode abri-lo (" +
             Utf8ToCp1252(Facts(Node, "dono", "grupo", "modo")) +
             "); um administrador pode dar acesso com uma regra udev para ele, por exemplo " +
             Utf8ToCp1252(UdevRule(Device)) + " num arquivo de /etc/udev/rules.d/.";
    case TPortAccess::Allowed:
      break;
  }
  // Reached when the rights seem to let the user in and the open was refused all the same; the
  // text then gives the bare facts.
  return Lead + "o sistema recusou (" + Utf8ToCp1252(Facts(Node, "dono", "grupo", "modo")) + ").";
}

std::string NoAccessEnglish(const std::string& Device, const TNodeAccess& Node, const TPortAccess& Access) {
  switch (Access.Kind) {
    case TPortAccess::JoinGroup:
      return "group " + GroupName(Access.Group) + " may open it; join it and log in again";
    case TPortAccess::LogInAgain:
      return "you joined group " + GroupName(Access.Group) + " after this session began; log in again";
    case TPortAccess::OwnerMode:
      return "its mode " + ModeText(Node.Mode) + " keeps even its owner out; chmod u+rw " + Device;
    case TPortAccess::OthersOnly:
      return "only " + Names(Access.Who, " and ") + " may open it: " + Facts(Node, "owner", "group", "mode") +
             "; an administrator can give access with a udev rule for it, such as " + UdevRule(Device) +
             " in a file of /etc/udev/rules.d/";
    case TPortAccess::Allowed:
      break;
  }
  return "refused by the system (" + Facts(Node, "owner", "group", "mode") + ")";
}

std::string PortFailureText(int Code, const std::string& Device, int SystemError, const std::string& Holder,
                            const std::string& NoAccess) {
  const std::string Dev = Utf8ToCp1252(Device);
  switch (Code) {
    case SERLIB_OPEN_MISSING:
      return "O dispositivo " + Dev +
             " n\xE3o existe: o leitor est\xE1 desligado ou a porta \xE9 outra (veja quorvane --list-ports).";
    case SERLIB_OPEN_NO_ACCESS:
      // NoAccess is empty when the node could not be examined, which leaves the general sentence.
      return NoAccess.empty() ? "Sem permiss\xE3o para abrir " + Dev + "." : NoAccess;
    case SERLIB_OPEN_BUSY:
      if (!Holder.empty()) return Dev + " est\xE1 em uso por outro programa: " + Utf8ToCp1252(Holder) + ".";
      // Exclusive mode left behind, or a holder of another user: nothing to
      // name, and the remedy differs.
      return Dev +
             " est\xE1 ocupado, mas nenhum programa seu o tem aberto: outro usu\xE1rio o usa, ou um programa que j\xE1 "
             "terminou o deixou em modo exclusivo (desconecte e reconecte o dispositivo).";
    case SERLIB_OPEN_NOT_TTY:
      return Dev + " n\xE3o \xE9 uma porta serial (n\xE3o \xE9 um terminal).";
    case SERLIB_OPEN_SETTINGS:
      return "N\xFAmero de porta ou configura\xE7\xE3o de linha fora dos limites.";
    default:
      return Dev + ": " + Utf8ToCp1252(SystemError ? std::strerror(SystemError) : "erro desconhecido") + ".";
  }
}

std::string PortHolder(const std::string& Device) { return SerlibPortHolder(Device); }

std::string PortFailureDetail() {
  // The entry point is null when the library does not provide it.
  if (!Serlib.as_OpenError) return {};
  char Device[4096] = "";
  std::int32_t SystemError = 0;
  const int Code = Serlib.as_OpenError(Device, sizeof Device, &SystemError);
  if (Code == SERLIB_OPEN_OK) return {};
  std::string NoAccess;
  TNodeAccess Node;
  if (Code == SERLIB_OPEN_NO_ACCESS && ReadNodeAccess(Device, Node))
    NoAccess = NoAccessText(Device, Node, JudgeAccess(Node, OwnCredentials()));
  // The holder is looked for only when the device is busy; for the other codes PortFailureText
  // does not use it.
  return PortFailureText(Code, Device, SystemError, Code == SERLIB_OPEN_BUSY ? PortHolder(Device) : std::string(),
                         NoAccess);
}
