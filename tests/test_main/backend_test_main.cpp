// The main of the tests that link a back end library: the platform core
// reaches the back end only through the table installed here.
#include <gtest/gtest.h>

#include "platform/backend/backend.h"

int main(int argc, char** argv) {
  InstallBackend(LinkedBackend());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
