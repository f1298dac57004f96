// The GTK message box behind MessageBoxA on the desktop.
#pragma once

#include <string>

#include "platform/types/wintypes.h"

// Shows a box with the icon and buttons that Type asks for and returns the
// answer (IDOK ...). Text and Caption are Windows-1252. Called from any
// thread: the GUI thread shows the box and the caller waits. With no display
// the box goes to standard error and takes its default answer.
int DesktopMessageBox(HWND Owner, const std::string& Text, const std::string& Caption, UINT Type);
