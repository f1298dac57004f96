// The X session now lives with the rest of the display harness.
#pragma once

#include "tests/support/x11/gui_session.h"
