// The one wait of every thread, and GTK's place in it. On the GUI thread a
// wait is an iteration of GLib's default main context, so GTK events are
// handled inside GetMessageA and every modal loop, and a post from another
// thread ends it through g_main_context_wakeup. Other threads wait on a
// condition variable. Neither side polls or uses timers.
#include "platform/desktop/gui/desktop_gtk_main.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/desktop/session/desktop_session.h"
#include "platform/desktop/session/desktop_x11.h"
#include "platform/kernel/kernel.h"
#include "platform/messages/messages.h"
#include "platform/messages/messages_backend.h"
#include "platform/messages/thread_wake.h"

#include "platform/desktop/gui/desktop_gtk.h"

namespace {

std::atomic<DWORD> GuiThread{0};  // set once, before GuiStarted
std::atomic<bool> GuiStarted{false};

// Handles what GLib has ready without sleeping; bounded so a flood of
// events cannot keep the thread from its queue.
bool IterateReady() {
  bool Handled = false;
  for (int I = 0; I < 64 && g_main_context_iteration(nullptr, FALSE); ++I) Handled = true;
  return Handled;
}

struct GuiJob {
  std::function<void()> Work;
  std::mutex Lock;
  std::condition_variable DoneCv;
  bool Done = false;
  std::exception_ptr Failure;
};

// The job is shared between the waiting caller and the GUI thread, and
// freed by whichever lets go last: the caller may return the moment it sees
// Done, while the GUI thread is still inside notify_all.
using SharedGuiJob = std::shared_ptr<GuiJob>;

// Jobs pass to the GUI thread through this queue rather than as the idle
// source's data, so the hand-over is ordered by a lock of our own (and
// visible to thread checkers, which cannot see into GLib's).
std::mutex& JobsLock() {
  static auto* M = new std::mutex;
  return *M;
}
std::deque<SharedGuiJob>& Jobs() {
  static auto* Q = new std::deque<SharedGuiJob>;
  return *Q;
}

SharedGuiJob TakeJob() {
  std::lock_guard G(JobsLock());
  if (Jobs().empty()) return nullptr;
  SharedGuiJob Job = std::move(Jobs().front());
  Jobs().pop_front();
  return Job;
}

// Runs every job queued so far; each caller attaches one source, so a
// source may find the queue already empty.
gboolean RunGuiJobs(gpointer) {
  while (SharedGuiJob Job = TakeJob()) {
    try {
      Job->Work();
    } catch (...) {
      Job->Failure = std::current_exception();
    }
    std::lock_guard L(Job->Lock);
    Job->Done = true;
    Job->DoneCv.notify_all();
  }
  return G_SOURCE_REMOVE;
}

// A program that did not start the platform itself (the program's main
// does) gets GTK at the main thread's first use of its message queue, so
// that the main thread is the GUI thread. Without a display the GUI simply
// stays off: ending the process is main's decision, not the back end's.
void StartOnMainThread() {
  static std::atomic<bool> Tried{false};
  if (GuiStarted.load() || Tried.exchange(true) || !DesktopIsMainThread()) return;
  DesktopGuiStart();
}

}  // namespace

bool DesktopOnWayland() { return GuiStarted.load() && DesktopWaylandSession(); }

bool DesktopGuiStart(std::string* Error) {
  static std::mutex M;
  static bool Tried = false, Ok = false;
  static std::string Why;
  std::lock_guard G(M);
  if (!Tried) {
    Tried = true;
    // The program draws a small icon, a menu and a dialog without GL. With
    // GL on, docking into a running tray makes GDK ask GLX about visuals,
    // and on a machine without a GPU that loads Mesa's software renderer
    // (about 55 MB resident) for nothing. A user's own GDK_GL stands.
    g_setenv("GDK_GL", "disable", FALSE);
    const char* Wayland = std::getenv("WAYLAND_DISPLAY");
    const char* Display = std::getenv("DISPLAY");
    // In a Wayland session keys typed through X reach only X programs, so
    // the windows and the keys both go through the compositor, even when
    // XWayland offers an X display too.
    bool UseWayland = Wayland && *Wayland && !DesktopX11Forced();
    if (UseWayland) {
      gdk_set_allowed_backends("wayland");
      if (!gtk_init_check(nullptr, nullptr))
        Why = std::string("cannot connect to the Wayland display \"") + Wayland + "\"";
    } else if (Display == nullptr || *Display == '\0') {
      Why = DesktopX11Forced() ? "cannot open the X display: DISPLAY is not set (--x11 asks for X11)"
                            : "cannot open a display: neither WAYLAND_DISPLAY nor DISPLAY is set (Quorvane needs "
                              "a desktop session)";
    } else {
      // The keyboard side talks to X from the reader thread on its own
      // connection; Xlib must know about threads before any connection opens.
      DesktopInitX11Threads();
      gdk_set_allowed_backends("x11");
      if (!gtk_init_check(nullptr, nullptr)) Why = std::string("cannot open display \"") + Display + "\"";
    }
    if (Why.empty()) {
      Ok = true;
      // Only the class of the windows' WM_CLASS; GDK finds the instance
      // name ("quorvane") by itself. Setting the program name (as naming
      // the tray icon) makes GDK thaw updates of the icon's window that it
      // never froze when an XEmbed tray maps it, and it complains on every
      // start ("gdk_window_thaw_toplevel_updates: assertion ... failed").
      gdk_set_program_class("Quorvane");
      DesktopNoteSession(UseWayland);
      GuiThread.store(GetCurrentThreadId());
      GuiStarted.store(true);
    }
  }
  if (!Ok && Error) *Error = Why;
  return Ok;
}

bool DesktopOnGuiThread() { return GuiStarted.load() && GuiThread.load() == GetCurrentThreadId(); }

bool DesktopRunOnGuiThread(const std::function<void()>& Work) {
  if (!GuiStarted.load()) return false;
  if (DesktopOnGuiThread()) {
    Work();
    return true;
  }
  // An idle source on the default context always runs on the thread that
  // iterates it, and attaching it wakes that thread.
  auto Job = std::make_shared<GuiJob>();
  Job->Work = Work;
  {
    std::lock_guard G(JobsLock());
    Jobs().push_back(Job);
  }
  GSource* Source = g_idle_source_new();
  g_source_set_priority(Source, G_PRIORITY_DEFAULT);
  g_source_set_callback(Source, RunGuiJobs, nullptr, nullptr);
  g_source_attach(Source, g_main_context_default());
  g_source_unref(Source);
  std::unique_lock L(Job->Lock);
  Job->DoneCv.wait(L, [&] { return Job->Done; });
  // Taken out of the job, so that the GUI thread, which may let go of the
  // job last, never touches the failure the caller is handling.
  if (std::exception_ptr Failure = std::exchange(Job->Failure, nullptr)) std::rethrow_exception(Failure);
  return true;
}

POINT DesktopPointerPosition() {
  GdkSeat* Seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* Pointer = Seat ? gdk_seat_get_pointer(Seat) : nullptr;
  gint X = 0, Y = 0;
  // A seat may have no pointer (a compositor without a mouse); on Wayland
  // the position is the pointer's within our own surface, if over one.
  if (Pointer) gdk_device_get_position(Pointer, nullptr, &X, &Y);
  return {X, Y};
}

bool DesktopModalLoop(const std::function<bool()>& Done) {
  MSG Msg;
  while (!Done()) {
    if (PeekMessageA(&Msg, 0, 0, 0, PM_REMOVE)) {
      if (Msg.message == WM_QUIT) {
        // The loop that owns the program's end must still see it.
        PostQuitMessage(static_cast<int>(Msg.wParam));
        return false;
      }
      TranslateMessage(&Msg);
      DispatchMessageA(&Msg);
      continue;
    }
    // Looking at the queue handles the toolkit's ready events, and one of
    // them may be what ends this loop (a menu choice, a box's answer): a
    // wait now would sleep until some unrelated event came.
    if (Done()) break;
    WaitMessage();
  }
  return true;
}

bool BackendWaitForWork(DWORD ThreadId, bool Block) {
  StartOnMainThread();
  auto W = ThreadWake::For(ThreadId);
  if (GuiStarted.load() && ThreadId == GuiThread.load()) {
    if (W->Take() || !Block) return IterateReady();
    // A wake after Take also signals the context, so this returns.
    bool Handled = g_main_context_iteration(nullptr, TRUE);
    W->Take();
    return Handled;
  }
  W->Wait(Block);
  return false;
}

void BackendWakeThread(DWORD ThreadId) {
  ThreadWake::For(ThreadId)->Wake();
  // Read after the flag is set: a GUI thread that started meanwhile either
  // sees the flag or is woken here.
  if (GuiStarted.load() && ThreadId == GuiThread.load()) g_main_context_wakeup(nullptr);
}

void BackendForgetThread(DWORD ThreadId) { ThreadWake::Forget(ThreadId); }
