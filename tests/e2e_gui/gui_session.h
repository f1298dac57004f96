// The X session now lives with the rest of the display harness.
#pragma once

#include "tests/x11_harness/gui_session.h"
