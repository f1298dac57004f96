#include "app/tray_presence.h"

// Nothing yet: without a tray presence the loop runs just the same.
void TraySetUp() {}

void TrayTearDown() {}
