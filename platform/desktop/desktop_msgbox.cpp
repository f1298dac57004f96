// Message boxes on the desktop: the GTK box, shown by the GUI thread while
// the caller (the reader, for the sender's boxes) waits for the answer.
#include "platform/desktop/desktop_gtk_msgbox.h"
#include "platform/desktop/desktop_keyboard.h"
#include "platform/msgbox/msgbox_backend.h"

int BackendMessageBox(HWND Owner, const std::string& Text, const std::string& Caption, UINT Type) {
  // Shift or Ctrl that the sender holds for its next key would otherwise
  // reach the box with the user's Return and Space, which it then ignores.
  std::vector<BYTE> Held = LiftHeldKeys();
  int Answer = DesktopMessageBox(Owner, Text, Caption, Type);
  PressHeldKeysAgain(Held);
  return Answer;
}

