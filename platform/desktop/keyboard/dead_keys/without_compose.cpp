// A build without Wayland support has no compose table: no dead key is
// ever used.
#include "platform/desktop/keyboard/dead_keys/desktop_dead_keys.h"

DeadKeys::DeadKeys(const char*) {}
DeadKeys::~DeadKeys() = default;
void DeadKeys::Learn(const KeyLayout&, int) {}
std::optional<DeadKeySequence> DeadKeys::Find(Keysym) const { return std::nullopt; }
