// The application object: the program's title, the terminated mark, message
// handling for modal loops, and the application-level error box.
#pragma once

#include <atomic>
#include <string>

#include "platform/classes/classes.h"
#include "platform/runtime/runtime.h"

class TApplication : public TComponent {
 public:
  TApplication();

  // Caption of the application's error boxes.
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& Value) { FTitle = Value; }

  // Set when HandleMessage or ProcessMessages takes a WM_QUIT.
  bool Terminated() const { return FTerminated; }
  // Clears the mark; for a modal loop that has answered the quit it took.
  void ClearTerminated() { FTerminated = false; }
  // Posts the quit message to the calling thread.
  void Terminate();

  // A quit from outside the program (a quit signal, the session ending):
  // posts the quit message to thread MainThread and marks the program as
  // ending, so a modal loop that takes that quit passes it on instead of
  // answering it, and every loop ends up to the main one. Any thread.
  void TerminateFromOutside(DWORD MainThread);
  bool Ending() const { return FEnding.load(); }

  // Waits for one message of the calling thread, translates key messages and
  // dispatches it; a WM_QUIT sets Terminated instead.
  void HandleMessage();
  // As HandleMessage for every message waiting, without waiting for more.
  void ProcessMessages();

  // Called inside a catch handler: shows the failure being handled in the
  // error box. Anything that is not an Exception is shown by its text.
  void HandleException(TObject* Sender);
  // The error box: error icon, OK, the message with a full stop added when
  // its last character sorts above ".", caption Title. Owner is the active
  // window.
  void ShowException(const Exception& E);

 private:
  std::string FTitle = "Quorvane";
  bool FTerminated = false;
  std::atomic<bool> FEnding{false};
};

// The process's one application object; exists before main runs and is
// never freed, so threads still running at exit never meet a dead one.
extern TApplication* const Application;
