// What the GTK forms keep that other parts of the desktop back end ask about.
// GUI thread only.
#pragma once

#include "platform/types/wintypes.h"

typedef struct _GtkWindow GtkWindow;

// The shown form whose window has the input focus, or 0.
HWND DesktopActiveForm();

// The window of the form shown last that is still visible, or null; boxes
// stay in front of it.
GtkWindow* DesktopTopForm();
