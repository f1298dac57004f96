// The program's life cycle: start-up of the units in their order, the main
// block with its plain message loop, and the end of the process.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/command_line.h"
#include "app/monitor.h"
#include "app/injector_choice.h"
#include "app/session_lock.h"
#include "app/tray_presence.h"
#include "platform/backend/backend.h"
#include "platform/classes/application.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/startup_backend.h"
#include "platform/keyboard/keyboard.h"
#include "platform/messages/messages.h"
#include "platform/msgbox/msgbox.h"
#include "platform/runtime/runtime.h"
#include "serial/port_settings.h"
#include "serial/reader.h"
#include "serial/scan_settings.h"
#include "serial/serlib_import.h"
#include "tray/zttray.h"

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// The loop's message record, reused for every message.
MSG LoopMessage;

// The one place where an unhandled failure is reported: the platform's
// error box, and the same text on stderr for a session that has no desktop
// to show the box on.
void ShowUnhandledFailure(const std::string& Text) {
  std::fprintf(stderr, "quorvane: %s\n", Cp1252ToUtf8(Text).c_str());
  Application->ShowException(Exception(Text));
}

// What the platform has to tell the user beside a call's result (a damaged
// settings file set aside, where the tray icon went) goes to stderr, as the
// program's other reports do.
void PrintNotice(const std::string& Text) { std::fprintf(stderr, "quorvane: %s\n", Text.c_str()); }

std::string FailureText(std::exception_ptr Failure) {
  try {
    std::rethrow_exception(Failure);
  } catch (const Exception& E) {
    return E.Message();
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "Unknown failure";
  }
}

// Ends the process without running static destructors or thread-local
// clean-up: the reader may be in the middle of a burst, still using the
// keyboard, serlib and the runtime's objects, and nothing may be pulled out
// from under it. Output is flushed first since _Exit does not, and every key
// the program holds down in the window system is released.
[[noreturn]] void EndProcess(int Code) {
  ReleaseInjectedKeys();
  // The port is not closed, but the next program must find it as it would
  // after a close: not exclusive.
  ReleaseReaderPort();
  std::fflush(nullptr);
  std::_Exit(Code);
}

// SIGTERM, SIGINT and SIGHUP end the program whatever is open: a quit
// message for the main thread that modal loops pass on instead of
// answering. The handler only writes the signal's number to a pipe; a
// thread of its own reads it and posts the quit, so nothing else runs in
// signal context. No thread blocks these signals: a blocked mask is
// inherited across fork and exec, and the helpers the toolkit starts (the
// session bus launcher, the bus and what the bus starts in turn) would
// ignore SIGTERM and outlive the session. A caught signal is back to its
// default action in every program started, whichever way it was started.
int QuitPipe[2] = {-1, -1};
pid_t QuitPipeOwner = 0;
DWORD MainThreadId;

extern "C" void OnQuitSignal(int Signal) {
  if (getpid() != QuitPipeOwner) {
    // A child between fork and exec: the default action, as after exec.
    signal(Signal, SIG_DFL);
    raise(Signal);
    return;
  }
  const int SavedErrno = errno;
  const unsigned char Byte = static_cast<unsigned char>(Signal);
  // Never blocks: a full pipe already holds a quit.
  [[maybe_unused]] const ssize_t Written = write(QuitPipe[1], &Byte, 1);
  errno = SavedErrno;
}

void* QuitSignalWatcher(void*) {
  for (;;) {
    unsigned char Byte = 0;
    const ssize_t N = read(QuitPipe[0], &Byte, 1);
    if (N == 1)
      Application->TerminateFromOutside(MainThreadId);
    else if (N == 0 || errno != EINTR)
      return nullptr;
  }
}

// Before the toolkit starts, so that a signal arriving during start-up is
// kept for the watcher. Without the pipe the signals keep their default
// action: they still end the program, only without the orderly way out.
void CatchQuitSignals() {
  if (pipe2(QuitPipe, O_CLOEXEC) != 0) return;
  fcntl(QuitPipe[1], F_SETFL, fcntl(QuitPipe[1], F_GETFL) | O_NONBLOCK);
  QuitPipeOwner = getpid();
  struct sigaction Action {};
  Action.sa_handler = OnQuitSignal;
  Action.sa_flags = SA_RESTART;
  sigemptyset(&Action.sa_mask);
  for (int Signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&Action.sa_mask, Signal);
  for (int Signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(Signal, &Action, nullptr);
}

void WatchQuitSignals() {
  MainThreadId = GetCurrentThreadId();
  // The main thread's queue must exist before a signal can post to it.
  MSG Ignored;
  PeekMessageA(&Ignored, 0, WM_USER, WM_USER, PM_NOREMOVE);
  if (QuitPipe[0] < 0) return;
  pthread_t Watcher;
  if (pthread_create(&Watcher, nullptr, QuitSignalWatcher, nullptr) == 0) {
    pthread_setname_np(Watcher, "quit-signals");
    pthread_detach(Watcher);
  } else {
    // Nobody would read the pipe: the signals must still end the program.
    for (int Signal : {SIGTERM, SIGINT, SIGHUP}) signal(Signal, SIG_DFL);
  }
}

// Start-up and shutdown steps of unit uQuorvane.
void StartQuorvaneUnit() {
  CreateReaderThread();
  const TPortSettings Settings = LoadPortSettings();
  // A scan setting stored with a type other than text stops start-up as a
  // port setting does; the reader reads them again whenever they change.
  LoadScanSettings();
  // The reader is still suspended: this copies the settings in and resumes
  // it, which is what starts it.
  ReaderSetParams(Settings);
}

void StopQuorvaneUnit() { StopReaderThread(); }

// Start-up step of unit ZtTray; its shutdown step does nothing.
void StartZtTrayUnit() { InitializeZtTray(); }

void RunMessageLoop() {
  while (GetMessageA(&LoopMessage, 0, 0, 0) != 0) DispatchMessageA(&LoopMessage);
}

}  // namespace

int main(int argc, char** argv) {
  // The back end this program was linked with serves every platform call.
  InstallBackend(LinkedBackend());
  SetNoticeHandler(&PrintNotice);

  // Options answer without a display and without starting anything.
  const TCommandLine Command = ParseCommandLine(argc, argv);
  switch (Command.Command) {
    case TCommand::Help:
      PrintUsage(stdout);
      return 0;
    case TCommand::Version:
      PrintVersion(stdout);
      return 0;
    case TCommand::ListPorts:
      return ListPorts(stdout);
    case TCommand::Set:
      return SetSettings(Command.Assignments, stdout, stderr);
    case TCommand::ShowSettings:
      return ShowSettings(stdout, stderr);
    case TCommand::Monitor:
      return RunMonitor(Command.MonitorPort, stdout);
    case TCommand::ListInjectors:
      break;
    case TCommand::BadUsage:
      std::fprintf(stderr, "quorvane: %s\n", Command.Problem.c_str());
      PrintUsage(stderr);
      return ExitUsage;
    case TCommand::Run:
      break;
  }
  PlatformStartOptions Options;
  Options.ForceX11 = Command.ForceX11;
  std::string InjectorProblem;
  Options.Injector = Command.Injector.empty() ? LoadInjectorChoice(&InjectorProblem) : Command.Injector;
  if (!InjectorProblem.empty()) std::fprintf(stderr, "quorvane: %s\n", InjectorProblem.c_str());
  SetReaderQuietWhenMissing(Command.Autostart);
  if (Command.Command == TCommand::ListInjectors) return ListInjectors(stdout, Options);

  CatchQuitSignals();
  // Then the platform: on the desktop this opens the display, starts the
  // GUI before the reader runs, so a box it asks for at once is shown, and
  // picks how keys are typed. Without a display, or without a way to type,
  // there is nothing this program can do.
  std::string PlatformError;
  if (!Backend().StartUp(PlatformError, Options)) {
    std::fprintf(stderr, "quorvane: %s\n", PlatformError.c_str());
    if (Backend().DisplayUp())
      MessageBoxA(0, Utf8ToCp1252(PlatformError).c_str(), "Quorvane", MB_OK | MB_ICONERROR);
    EndProcess(ExitFailure);
  }
  // One driver per session: a second one would add a second icon and
  // compete for the port. Asked once the display is known (the lock is named
  // after it), before the port is opened or the icon added.
  std::string Holder, LockProblem;
  switch (LockSession(Holder, LockProblem)) {
    case TSessionLock::HeldByOther:
      std::fprintf(stderr, "quorvane: already running in this session%s; not starting another\n",
                   Holder.empty() ? "" : (" (process " + Holder + ")").c_str());
      EndProcess(0);
    case TSessionLock::Unavailable:
      std::fprintf(stderr, "quorvane: cannot tell whether another one runs: %s\n", LockProblem.c_str());
      break;
    case TSessionLock::Taken:
      break;
  }

  WatchQuitSignals();

  // Start-up. A failing step has its own units' shutdown run (the failing
  // one included) before the error box.
  int UnitsStarted = 0;
  try {
    // The serial library is bound before any unit runs, as a DLL the
    // program imports would be.
    LoadSerlib();
    ++UnitsStarted;  // uQuorvane: its shutdown step runs even if its start fails
    StartQuorvaneUnit();
    StartZtTrayUnit();
  } catch (...) {
    const std::string Text = FailureText(std::current_exception());
    if (UnitsStarted > 0) StopQuorvaneUnit();
    ShowUnhandledFailure(Text);
    EndProcess(ExitFailure);
  }

  // The main block. A failure leaves the tray torn down (when the loop was
  // entered), shows the error box and then runs the units' shutdown steps.
  int Code = 0;
  try {
    TraySetUp();
    try {
      RunMessageLoop();
    } catch (...) {
      TrayTearDown();
      throw;
    }
    TrayTearDown();
  } catch (...) {
    ShowUnhandledFailure(FailureText(std::current_exception()));
    Code = ExitFailure;
  }

  // Program end: the units' shutdown steps in reverse order. ZtTray has
  // none; uQuorvane's only asks the reader to stop and does not wait.
  StopQuorvaneUnit();
  EndProcess(Code);
}
