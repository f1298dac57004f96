// Message boxes on the desktop: shown by the box piece on the GUI thread
// while the caller (the reader, for the sender's boxes) waits for the answer.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/desktop/keyboard/desktop_keyboard.h"
#include "platform/desktop/desktop_pieces.h"
#include "platform/msgbox/msgbox_backend.h"
#include "platform/runtime/runtime.h"

namespace {

constexpr int IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDTRYAGAIN = 10, IDCONTINUE = 11;

bool IsMainThread() { return getpid() == static_cast<pid_t>(syscall(SYS_gettid)); }

}  // namespace

std::vector<DesktopBoxButton> DesktopBoxButtons(UINT Type) {
  switch (Type & 0xF) {
    case 1: return {{"OK", IDOK}, {"Cancel", IDCANCEL}};
    case 2: return {{"_Abort", IDABORT}, {"_Retry", IDRETRY}, {"_Ignore", IDIGNORE}};
    case 3: return {{"_Yes", IDYES}, {"_No", IDNO}, {"Cancel", IDCANCEL}};
    case 4: return {{"_Yes", IDYES}, {"_No", IDNO}};
    case 5: return {{"_Retry", IDRETRY}, {"Cancel", IDCANCEL}};
    case 6: return {{"Cancel", IDCANCEL}, {"_Try Again", IDTRYAGAIN}, {"_Continue", IDCONTINUE}};
    default: return {{"OK", IDOK}};
  }
}

int DesktopBoxDefaultAnswer(UINT Type) {
  auto Buttons = DesktopBoxButtons(Type);
  size_t Default = (Type >> 8) & 0xF;
  return Buttons[Default < Buttons.size() ? Default : 0].Answer;
}

int BackendMessageBox(HWND, const std::string& Text, const std::string& Caption, UINT Type) {
  // Only the main thread may become the GUI thread; a box asked for by
  // another thread before the GUI exists, or with no display at all, goes
  // to standard error and takes its default answer.
  bool Gui = IsMainThread() ? DesktopGuiStart() : DesktopRunOnGuiThread([] {});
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
