// GTK helpers shared by the form and box pieces: texts for widgets, the
// window group of the program's own windows, and which GTK window shows
// which form. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types/wintypes.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWindowGroup GtkWindowGroup;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

// "&x" marks x as the mnemonic ("_x" in GTK), "&&" is a plain "&", and a
// plain "_" stays a plain "_". The result is UTF-8.
std::string MnemonicLabel(const std::string& Caption);

// The group that every form and message box of the program joins. A modal
// window grabs input within its group only, so the tray icons (outside it)
// keep working while a dialog is open.
GtkWindowGroup* DesktopWindowGroup();

// Gives Window the input focus each time it is mapped: without a window
// manager nothing else would.
void DesktopFocusWhenMapped(GtkWidget* Window);

// The window of form Form, recorded by the form piece; null when it has none.
void DesktopNoteFormWindow(HWND Form, GtkWindow* Window);
GtkWindow* DesktopFormWindow(HWND Form);

// A new pixbuf (the caller unrefs it) of Width x Height pixels from Argb,
// row by row, 0xAARRGGBB with straight alpha.
GdkPixbuf* DesktopArgbPixbuf(const std::uint32_t* Argb, int Width, int Height);
