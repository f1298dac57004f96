// Why the serial port could not be opened, told to the user as a second line
// under the open-failure text: the device and the reason, with what to do
// about it where there is something to do. quorvane --list-ports gives the
// same reason for a port this user may not open, in its own words.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Who may read and write a device node, as its owner, group, mode and ACL
// say (the mode alone when it has no ACL).
struct TNodeAccess {
  uid_t Owner = 0;
  gid_t Group = 0;
  // Read and write allowed for the owner, the owning group and others,
  // after the ACL's mask where it has one.
  bool OwnerRw = false, GroupRw = false, OtherRw = false;
  std::vector<uid_t> Users;   // named in the ACL with read and write
  std::vector<gid_t> Groups;  // likewise
  mode_t Mode = 0;            // permission bits, as shown to the user
};

// The process asking, and the groups its user has in the group database
// (which a session that began before the user was added lacks).
struct TCredentials {
  uid_t User = 0;
  std::vector<gid_t> Groups;      // the process's own, effective one included
  std::vector<gid_t> UserGroups;  // the user's, from the group database
};

// What this user can do to be let in.
struct TPortAccess {
  enum TKind {
    Allowed,    // the node lets this user in
    JoinGroup,  // Group may open it: join it and log in again
    LogInAgain, // the user is in Group already, this session is older
    OwnerMode,  // the user owns it, but its mode leaves the owner out
    OthersOnly, // no group may open it: only Who; an administrator decides
  } Kind = Allowed;
  gid_t Group = 0;        // JoinGroup, LogInAgain
  std::vector<uid_t> Who; // OthersOnly: the users that may, root first
};

// The judgement itself, from what the node and the process say.
TPortAccess JudgeAccess(const TNodeAccess& Node, const TCredentials& Me);

// The node of Device (links followed) and this process; false when the
// device cannot be looked at.
bool ReadNodeAccess(const std::string& Device, TNodeAccess& Node);
TCredentials OwnCredentials();

// The remedy for a device this user may not open, Windows-1252 Portuguese
// for the box, and English for --list-ports ("group dialout may open it;
// join it and log in again"). Device is the path as configured; the udev
// rule an administrator would add names the node it leads to.
std::string NoAccessText(const std::string& Device, const TNodeAccess& Node, const TPortAccess& Access);
std::string NoAccessEnglish(const std::string& Device, const TNodeAccess& Node, const TPortAccess& Access);

// Built from the serial library's report of the calling thread's last
// failed open (so it is called on the reader, right after as_Open); empty
// when the library does not report reasons. Windows-1252, no line break.
std::string PortFailureDetail();

// The line for a SERLIB_OPEN_* code; the parts that only a live system can
// tell (Holder: "name (pid N)" of the process holding the device, or empty;
// NoAccess: the NoAccessText remedy) are given, so each case can be checked.
std::string PortFailureText(int Code, const std::string& Device, int SystemError, const std::string& Holder,
                            const std::string& NoAccess);

// "name (pid N)" of another process that has Device open, where this user
// may look; empty when none is found.
std::string PortHolder(const std::string& Device);
