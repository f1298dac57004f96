// Process-wide Xlib set-up shared by every part of the desktop back end.
#pragma once

// Makes Xlib safe for use from several threads. Runs before main in any
// program that links the desktop keyboard; calling it again does nothing.
void DesktopInitX11Threads();
