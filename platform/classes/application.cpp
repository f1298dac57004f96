/*
 * Takes messages for the calling thread and shows failures in the error box. Both message methods
 * turn a WM_QUIT into FTerminated, which a modal loop has to check after each call.
 * HandleException sorts the current failure by type and hands it to ShowException.
 */
#include "platform/classes/application.h"

#include <exception>

#include "platform/messages/messages.h"
#include "platform/msgbox/msgbox.h"
#include "platform/shell/shell.h"

TApplication* const Application = new TApplication;

TApplication::TApplication() : TComponent(nullptr) {}

void TApplication::Terminate() { PostQuitMessage(0); }

void TApplication::TerminateFromOutside(DWORD MainThread) {
  // Marked first: the loop that takes the quit must know where it came from.
  FEnding.store(true);
  PostThreadMessageA(MainThread, WM_QUIT, 0, 0);
}

void TApplication::HandleMessage() {
  MSG Msg;
  BOOL Got = GetMessageA(&Msg, 0, 0, 0);
  // GetMessageA returns 0 for WM_QUIT and -1 on failure; after a failure Msg must not be
  // dispatched.
  if (Got == 0) {
    FTerminated = true;
  } else if (Got > 0) {
    TranslateMessage(&Msg);
    DispatchMessageA(&Msg);
  }
}

void TApplication::ProcessMessages() {
  MSG Msg;
  while (PeekMessageA(&Msg, 0, 0, 0, PM_REMOVE)) {
    if (Msg.message == WM_QUIT) {
      FTerminated = true;
    } else {
      TranslateMessage(&Msg);
      DispatchMessageA(&Msg);
    }
  }
}

void TApplication::HandleException(TObject* /*Sender*/) {
  std::exception_ptr Current = std::current_exception();
  // Outside a catch handler there is nothing to rethrow, and rethrow_exception requires a non-null
  // pointer.
  if (!Current) return;
  try {
    std::rethrow_exception(Current);
  } catch (const Exception& E) {
    ShowException(E);
  } catch (const std::exception& E) {
    ShowException(Exception(E.what()));
  } catch (...) {
    ShowException(Exception("Unknown exception"));
  }
}

void TApplication::ShowException(const Exception& E) {
  std::string Text = E.Message();
  // "Disk full" gains a stop; "Done." and "Done!" don't, as "!" sorts below ".".
  if (!Text.empty() && static_cast<unsigned char>(Text.back()) > static_cast<unsigned char>('.')) Text += '.';
  MessageBoxA(GetActiveWindow(), Text.c_str(), FTitle.c_str(), MB_OK | MB_ICONERROR);
}
