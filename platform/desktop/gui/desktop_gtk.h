// GTK for the desktop back end, after the platform's types (see
// desktop_gio.h): GTK pieces include this in place of <gtk/gtk.h>.
#pragma once

#include "platform/desktop/glib/desktop_gio.h"

#include <gtk/gtk.h>
