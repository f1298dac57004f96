// Message boxes on the desktop: the GTK box, shown by the GUI thread while
// the caller (the reader, for the sender's boxes) waits for the answer.
#include "platform/desktop/desktop_gtk_msgbox.h"
#include "platform/msgbox/msgbox_backend.h"

int BackendMessageBox(HWND Owner, const std::string& Text, const std::string& Caption, UINT Type) {
  return DesktopMessageBox(Owner, Text, Caption, Type);
}

