// Types texts as the program does: a reader thread calls SendKeys(text,
// false) while the main thread runs the message loop, which shows the
// sender's message boxes. Texts come on standard input, one per line in
// hexadecimal (so that any byte, CR and LF included, gets through); the
// reader writes "done <result>" or "error <message>" for each, flushed at
// once, and ends the loop at the end of the input.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "keys/keysend.h"
#include "platform/backend/backend.h"
#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/kernel/kernel.h"
#include "platform/messages/messages.h"
#include "platform/runtime/runtime.h"

int main() {
  InstallBackend(LinkedBackend());
  // The GUI first, so that a box asked for by the first text can be shown.
  std::string Error;
  if (!DesktopGuiStart(&Error)) {
    std::fprintf(stderr, "quorvane-keys-typer: %s\n", Error.c_str());
    return 1;
  }
  DWORD MainThread = GetCurrentThreadId();
  std::thread Reader([MainThread] {
    std::string Line;
    while (std::getline(std::cin, Line)) {
      std::string Text;
      for (std::size_t i = 0; i + 1 < Line.size(); i += 2)
        Text += static_cast<char>(std::stoi(Line.substr(i, 2), nullptr, 16));
      std::string Answer;
      try {
        Answer = SendKeys(Text.c_str(), false) ? "done 1" : "done 0";
      } catch (const Exception& E) {
        Answer = "error " + E.Message();
      }
      std::printf("%s\n", Answer.c_str());
      std::fflush(stdout);
    }
    PostThreadMessageA(MainThread, WM_QUIT, 0, 0);
  });
  MSG Msg;
  while (GetMessageA(&Msg, 0, 0, 0) > 0) DispatchMessageA(&Msg);
  Reader.join();
}
