// Message boxes on the desktop: shown by the box piece on the GUI thread
// while the caller (the reader, for the sender's boxes) waits for the answer.
#include <cstdio>

#include "platform/desktop/desktop_pieces.h"
#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/desktop/keyboard/desktop_keyboard.h"
#include "platform/desktop/session/desktop_session.h"
#include "platform/msgbox/msgbox_backend.h"
#include "platform/runtime/runtime.h"

int BackendMessageBox(HWND, const std::string& Text, const std::string& Caption, UINT Type) {
  // Only the main thread may become the GUI thread; a box asked for by
  // another thread before the GUI exists, or with no display at all, goes
  // to standard error and takes its default answer.
  bool Gui = DesktopIsMainThread() ? DesktopGuiStart() : DesktopRunOnGuiThread([] {});
  if (!Gui) {
    std::fprintf(stderr, "%s: %s\n", Cp1252ToUtf8(Caption).c_str(), Cp1252ToUtf8(Text).c_str());
    return DesktopBoxDefaultAnswer(Type);
  }
  // Shift or Ctrl that the sender holds for its next key would otherwise
  // reach the box with the user's Return and Space, which it then ignores.
  std::vector<BYTE> Held = LiftHeldKeys();
  int Answer = IDCANCEL;
  DesktopRunOnGuiThread([&] { Answer = DesktopBoxesPiece().Show(Text, Caption, Type); });
  PressHeldKeysAgain(Held);
  return Answer;
}
