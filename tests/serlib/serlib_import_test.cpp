#include "serial/serlib_import.h"

#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"
#include "serial/port_failure.h"
#include "serlib/serlib.h"

#include <cerrno>
#include <string>

namespace {

TEST(serlib_import_test, loads_the_library_beside_the_program) {
  Serlib = {};
  ASSERT_NO_THROW(LoadSerlib());
  EXPECT_NE(Serlib.as_Open, nullptr);
  EXPECT_NE(Serlib.as_Close, nullptr);
  EXPECT_NE(Serlib.as_CharReady, nullptr);
  EXPECT_NE(Serlib.as_GetChar, nullptr);
  EXPECT_NE(Serlib.as_Interrupt, nullptr);  // optional, present in ours
  EXPECT_EQ(Serlib.as_Open(0, 9600, 8, 1, 0, 0), 0);  // port 0 opens nothing
  // The optional report of why.
  ASSERT_NE(Serlib.as_OpenError, nullptr);
  EXPECT_EQ(Serlib.as_OpenError(nullptr, 0, nullptr), SERLIB_OPEN_SETTINGS);
  EXPECT_EQ(PortFailureDetail(), "N\xFAmero de porta ou configura\xE7\xE3o de linha fora dos limites.");
  const std::string Path = LoadedSerlibPath();
  EXPECT_EQ(Path.substr(Path.rfind('/') + 1), "libserlib.so") << Path;
}

TEST(serlib_import_test, a_library_without_the_reasons_still_loads) {
  Serlib = {};
  ASSERT_NO_THROW(LoadSerlib("libserlib_four.so"));
  EXPECT_NE(Serlib.as_GetChar, nullptr);
  EXPECT_EQ(Serlib.as_OpenError, nullptr);
  EXPECT_EQ(Serlib.as_Interrupt, nullptr);
  EXPECT_EQ(PortFailureDetail(), "");  // the box keeps its one line
}

TEST(serlib_import_test, failure_lines_name_device_reason_and_remedy) {
  const std::string NoAccess = "Sem permiss\xE3o para abrir /dev/ttyUSB0: (the remedy)";
  struct Case {
    int Code;
    const char* Expected;
  } Cases[] = {
      {SERLIB_OPEN_MISSING,
       "O dispositivo /dev/ttyUSB0 n\xE3o existe: o leitor est\xE1 desligado ou a porta \xE9 outra (veja quorvane "
       "--list-ports)."},
      {SERLIB_OPEN_NO_ACCESS, NoAccess.c_str()},
      {SERLIB_OPEN_BUSY, "/dev/ttyUSB0 est\xE1 em uso por outro programa: minicom (pid 42)."},
      {SERLIB_OPEN_NOT_TTY, "/dev/ttyUSB0 n\xE3o \xE9 uma porta serial (n\xE3o \xE9 um terminal)."},
      {SERLIB_OPEN_OTHER, "/dev/ttyUSB0: Input/output error."},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Code);
    EXPECT_EQ(PortFailureText(C.Code, "/dev/ttyUSB0", EIO, "minicom (pid 42)", NoAccess), C.Expected);
  }
  // Busy with no holder to name (exclusive mode left behind, another user's
  // program): said apart from a named holder.
  const std::string Unnamed = PortFailureText(SERLIB_OPEN_BUSY, "/dev/ttyUSB0", EBUSY, "", "");
  EXPECT_EQ(Unnamed.rfind("/dev/ttyUSB0 est\xE1 ocupado, mas nenhum programa seu o tem aberto", 0), 0u) << Unnamed;
}

// What a user who may not open a device is told follows from the node's
// owner, group, mode and ACL, not from a guess at the usual group.
TEST(serlib_import_test, access_advice_follows_owner_group_mode_and_acl) {
  constexpr uid_t Ana = 1000, Bia = 1001;
  constexpr gid_t Dialout = 20, Tty = 5, Plugdev = 46;
  TNodeAccess Root0600;  // this kind of machine's /dev/ttyS0
  Root0600.OwnerRw = true;
  Root0600.Mode = 0600;
  TNodeAccess Root000 = Root0600;  // chmod 000
  Root000.OwnerRw = false;
  Root000.Mode = 0;
  TNodeAccess Dialout0660 = Root0600;  // a usual USB adapter
  Dialout0660.Group = Dialout;
  Dialout0660.GroupRw = true;
  Dialout0660.Mode = 0660;
  // uaccess for the user at the seat: an ACL entry for Bia and a mask of
  // rw, which the mode shows as group rw though group tty has nothing.
  TNodeAccess SeatAcl = Root0600;
  SeatAcl.Group = Tty;
  SeatAcl.Users = {Bia};
  SeatAcl.Mode = 0660;
  TNodeAccess GroupAcl = SeatAcl;  // an ACL entry for a group instead
  GroupAcl.Users = {};
  GroupAcl.Groups = {Plugdev};
  TNodeAccess AnaNoMode = Root0600;  // Ana's own node, mode 0000
  AnaNoMode.Owner = Ana;
  AnaNoMode.OwnerRw = false;
  AnaNoMode.Mode = 0;

  TCredentials Plain{Ana, {Ana}, {Ana}};
  TCredentials AddedLater{Ana, {Ana}, {Ana, Dialout}};  // usermod, no new login yet
  TCredentials InDialout{Ana, {Ana, Dialout}, {Ana, Dialout}};
  struct Case {
    const char* Name;
    TNodeAccess Node;
    TCredentials Me;
    TPortAccess::TKind Kind;
    gid_t Group;
    std::vector<uid_t> Who;
  } Cases[] = {
      {"root 0600", Root0600, Plain, TPortAccess::OthersOnly, 0, {0}},
      {"root 000", Root000, Plain, TPortAccess::OthersOnly, 0, {0}},
      {"dialout 0660", Dialout0660, Plain, TPortAccess::JoinGroup, Dialout, {}},
      {"dialout, joined after login", Dialout0660, AddedLater, TPortAccess::LogInAgain, Dialout, {}},
      {"dialout, member", Dialout0660, InDialout, TPortAccess::Allowed, 0, {}},
      {"seat ACL for another user", SeatAcl, Plain, TPortAccess::OthersOnly, 0, {0, Bia}},
      {"seat ACL for this user", SeatAcl, TCredentials{Bia, {Bia}, {Bia}}, TPortAccess::Allowed, 0, {}},
      {"ACL for a group", GroupAcl, Plain, TPortAccess::JoinGroup, Plugdev, {}},
      {"own node, mode 0000", AnaNoMode, Plain, TPortAccess::OwnerMode, 0, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TPortAccess A = JudgeAccess(C.Node, C.Me);
    EXPECT_EQ(A.Kind, C.Kind);
    if (C.Kind == TPortAccess::JoinGroup || C.Kind == TPortAccess::LogInAgain) {
      EXPECT_EQ(A.Group, C.Group);
    }
    if (C.Kind == TPortAccess::OthersOnly) {
      EXPECT_EQ(A.Who, C.Who);
    }
  }
  // The two renderings give the same remedy: the box's never advises a
  // group that cannot open the device.
  const std::string Box = NoAccessText("/dev/ttyS0", Root0600, JudgeAccess(Root0600, Plain));
  const std::string List = NoAccessEnglish("/dev/ttyS0", Root0600, JudgeAccess(Root0600, Plain));
  for (const std::string& Text : {Box, List}) {
    EXPECT_EQ(Text.find("usermod"), std::string::npos) << Text;
    EXPECT_NE(Text.find("root"), std::string::npos) << Text;
    EXPECT_NE(Text.find("KERNEL==\"ttyS0\", TAG+=\"uaccess\""), std::string::npos) << Text;
    EXPECT_NE(Text.find("0600"), std::string::npos) << Text;
  }
  const std::string Join = NoAccessText("/dev/ttyUSB0", Dialout0660, JudgeAccess(Dialout0660, Plain));
  EXPECT_NE(Join.find("sudo usermod -aG dialout $USER"), std::string::npos) << Join;
}

TEST(serlib_import_test, missing_library_or_function_is_a_clear_error) {
  struct Case {
    const char* File;
    const char* Expected;
  } Cases[] = {
      {"libserlib_absent.so", "Biblioteca serial libserlib_absent.so n\xE3o encontrada"},
      {"libserlib_partial.so", "Fun\xE7\xE3o as_GetChar n\xE3o encontrada em libserlib_partial.so"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.File);
    Serlib = {};
    try {
      LoadSerlib(C.File);
      ADD_FAILURE() << "no error";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message().rfind(C.Expected, 0), 0u) << E.Message();
    }
    EXPECT_EQ(Serlib.as_Open, nullptr);  // nothing half-loaded
  }
}

}  // namespace
