#include "platform/backend/backend.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Set once at start-up, before other threads exist, and only read after.
const PlatformBackend* Installed = nullptr;

}  // namespace

void InstallBackend(const PlatformBackend& Table) {
  if (Installed != &Table) Installed = &Table;
}

const PlatformBackend& Backend() {
  if (Installed == nullptr) {
    std::fputs("quorvane: platform call before a back end was installed\n", stderr);
    std::abort();
  }
  return *Installed;
}
