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
  struct Case {
    int Code;
    const char* Expected;
  } Cases[] = {
      {SERLIB_OPEN_MISSING,
       "O dispositivo /dev/ttyUSB0 n\xE3o existe: o leitor est\xE1 desligado ou a porta \xE9 outra (veja quorvane "
       "--list-ports)."},
      {SERLIB_OPEN_NO_ACCESS,
       "Sem permiss\xE3o para abrir /dev/ttyUSB0: entre no grupo dialout (sudo usermod -aG dialout $USER) e inicie a "
       "sess\xE3o de novo."},
      {SERLIB_OPEN_BUSY, "/dev/ttyUSB0 est\xE1 em uso por outro programa: minicom (pid 42)."},
      {SERLIB_OPEN_NOT_TTY, "/dev/ttyUSB0 n\xE3o \xE9 uma porta serial (n\xE3o \xE9 um terminal)."},
      {SERLIB_OPEN_OTHER, "/dev/ttyUSB0: Input/output error."},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Code);
    EXPECT_EQ(PortFailureText(C.Code, "/dev/ttyUSB0", EIO, "minicom (pid 42)", "dialout"), C.Expected);
  }
  EXPECT_EQ(PortFailureText(SERLIB_OPEN_BUSY, "/dev/ttyUSB0", EBUSY, "", ""),
            "/dev/ttyUSB0 est\xE1 em uso por outro programa.");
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
