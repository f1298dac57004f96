// The headless back end needs no set-up.
#include "platform/kernel/startup_backend.h"

bool PlatformStartUp(std::string&, const PlatformStartOptions&) { return true; }

bool PlatformDisplayUp() { return false; }
