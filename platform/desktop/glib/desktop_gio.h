// GLib and GIO for the desktop back end. GLib defines TRUE and FALSE as
// macros, which would rewrite the platform's constants of those names in
// any of our headers read after it; the platform's types come first here,
// so a file that includes this in place of <gio/gio.h> may order its
// includes freely. No toolkit: the keyboard includes this.
#pragma once

#include "platform/types/wintypes.h"

#include <gio/gio.h>
