#include "serial/serlib_import.h"

#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"

namespace {

TEST(serlib_import_test, loads_the_library_beside_the_program) {
  Serlib = {};
  ASSERT_NO_THROW(LoadSerlib());
  EXPECT_NE(Serlib.as_Open, nullptr);
  EXPECT_NE(Serlib.as_Close, nullptr);
  EXPECT_NE(Serlib.as_CharReady, nullptr);
  EXPECT_NE(Serlib.as_GetChar, nullptr);
  EXPECT_NE(SerlibInterrupt, nullptr);  // the optional fifth, present in ours
  EXPECT_EQ(Serlib.as_Open(0, 9600, 8, 1, 0, 0), 0);  // port 0 opens nothing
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
