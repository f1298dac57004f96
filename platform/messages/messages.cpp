/*
 * Implements window classes, windows and message queues inside the process, with one queue per
 * thread and one lock over all shared records. Posted messages wait in the target thread's queue
 * until it looks there; messages sent across threads wait in a second list and are answered by the
 * receiving thread while the sender sleeps. Window procedures run on the window's thread with the
 * lock released, because they may call back into these functions and the lock is not recursive.
 * The back end supplies the sleeping, the waking and the GUI events. Functions whose names end in
 * Locked expect the caller to hold the lock.
 */
#include "platform/messages/messages.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/backend/backend.h"

namespace {

// A message sent from another thread, waiting for its answer.
struct SentMessage {
  // Held by shared pointer from both the sender and the receiver's queue, so it outlives whichever
  // side lets go first.
  HWND Wnd;
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  DWORD Sender;
  // Meaningful only once Done is true; both are written and read under the shared lock.
  LRESULT Result = 0;
  bool Done = false;
};

// A thread gets a queue the first time it calls something that needs one. Until then, other
// threads cannot post to it.
struct ThreadQueue {
  DWORD ThreadId = 0;
  std::deque<MSG> Posted;
  std::deque<std::shared_ptr<SentMessage>> Sent;
  // The quit is a flag and not an entry in Posted, so it is handed out only when no posted message
  // matches the filter.
  bool QuitPosted = false;
  int QuitCode = 0;
  // Counts everything that arrives; WaitMessage compares it with what the
  // last look at the queue had seen.
  std::uint64_t Arrivals = 0;
  std::uint64_t SeenArrivals = 0;
};

struct WindowClass {
  WNDCLASSA Record{};
  // Upper-case copy, which makes class lookups independent of case.
  std::string Name;
  std::string MenuName;
  ATOM Atom = 0;
  // Number of existing windows of this class. Unregistering is refused while it is above 0, since
  // each window keeps a plain pointer to its class.
  int Windows = 0;
};

struct Window {
  HWND Handle = 0;
  WindowClass* Class = nullptr;
  WNDPROC Proc = nullptr;
  DWORD ThreadId = 0;
  HWND Parent = 0;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  HINSTANCE Instance = 0;
  LONG_PTR Id = 0;
  LONG_PTR UserData = 0;
  std::vector<LONG_PTR> Extra;
  // Rises with each window created, and so gives the creation order even after handle values wrap.
  std::uint64_t Serial = 0;
  // Set once destruction has begun, so that a nested DestroyWindow from a procedure does not start
  // it again.
  bool Destroying = false;
};

// What every thread shares: the queues, windows, classes and message names.
struct SharedState {
  std::mutex Lock;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> Queues;
  std::map<HWND, std::shared_ptr<Window>> Windows;
  // Held through unique_ptr so that a class keeps its address when the vector grows; windows and
  // the stored menu name pointer rely on that.
  std::vector<std::unique_ptr<WindowClass>> Classes;
  std::map<std::string, UINT> MessageNames;
  UINT NextMessage = 0xC000;
  ATOM NextAtom = 0xC000;
  HWND NextHandle = 0x00010000;
  std::uint64_t NextSerial = 1;
};

// Never destroyed: other threads may still post or end after main returns.
SharedState& Shared() {
  static auto* s = new SharedState;
  return *s;
}

// Changes ASCII letters only, whatever the locale.
std::string Upper(std::string_view Text) {
  std::string r(Text);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// Milliseconds of the monotonic clock, cut to 32 bits: 12 s and 345,000,000 ns give 12345. The
// value wraps to 0 after about 49.7 days.
DWORD TickCount() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<DWORD>(static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000);
}

void ThreadEnded(DWORD ThreadId);

// Ends the thread's queue when the thread ends.
struct QueueOwner {
  // Stays 0 for a thread that never needed a queue, and the destructor then does nothing.
  DWORD ThreadId = 0;
  ~QueueOwner() {
    if (ThreadId != 0) ThreadEnded(ThreadId);
  }
};
thread_local QueueOwner CurrentOwner;

// The calling thread's queue, made on first use. Lock must be held.
ThreadQueue& CurrentQueueLocked() {
  const DWORD Tid = GetCurrentThreadId();
  auto& q = Shared().Queues[Tid];
  if (!q) {
    q = std::make_shared<ThreadQueue>();
    q->ThreadId = Tid;
    CurrentOwner.ThreadId = Tid;
  }
  return *q;
}

std::shared_ptr<Window> FindLocked(HWND Wnd) {
  auto it = Shared().Windows.find(Wnd);
  return it == Shared().Windows.end() ? nullptr : it->second;
}

// Looks first for a class of the same instance, and only then, if AnyInstance is set, for the
// first one of that name from any instance. Window creation uses the wider search; registering,
// querying and unregistering need the exact instance.
WindowClass* FindClassLocked(LPCSTR Name, HINSTANCE Instance, bool AnyInstance) {
  if (Name == nullptr) return nullptr;
  const std::string Key = Upper(Name);
  for (auto& c : Shared().Classes)
    if (c->Name == Key && c->Record.hInstance == Instance) return c.get();
  if (AnyInstance)
    for (auto& c : Shared().Classes)
      if (c->Name == Key) return c.get();
  return nullptr;
}

// Walks up the parent chain. A window is not its own child, and the walk stops at the first window
// without WS_CHILD, so a popup does not count as a child of its owner.
bool IsChildLocked(HWND Parent, HWND Wnd) {
  auto w = FindLocked(Wnd);
  while (w && (w->Style & WS_CHILD) && w->Parent != 0) {
    if (w->Parent == Parent) return true;
    w = FindLocked(w->Parent);
  }
  return false;
}

// Stores the result and wakes the sender, which is waiting in SendMessageA. Takes the lock itself,
// so callers must have released it.
void Answer(const std::shared_ptr<SentMessage>& Sent, LRESULT Result) {
  {
    std::lock_guard g(Shared().Lock);
    Sent->Result = Result;
    Sent->Done = true;
  }
  Backend().WakeThread(Sent->Sender);
}

// Calls the window's current procedure, on the calling thread, unlocked.
LRESULT Deliver(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  // The procedure is looked up for each message, so a replacement made through GWL_WNDPROC takes
  // effect with the next one. A window that is gone gives 0.
  WNDPROC Proc = nullptr;
  {
    std::lock_guard g(Shared().Lock);
    if (auto w = FindLocked(Wnd)) Proc = w->Proc;
  }
  return Proc ? Proc(Wnd, Msg, WParam, LParam) : 0;
}

// Delivers every message other threads have sent to this one. Returns
// whether there was any.
bool DeliverSentMessages() {
  bool Any = false;
  for (;;) {
    // Messages are taken out one at a time, and the lock is released before each delivery. The
    // procedure may therefore send, post or destroy windows, and messages that arrive meanwhile
    // are picked up by the next round.
    std::shared_ptr<SentMessage> Sent;
    {
      std::lock_guard g(Shared().Lock);
      auto& q = CurrentQueueLocked();
      if (q.Sent.empty()) return Any;
      Sent = q.Sent.front();
      q.Sent.pop_front();
    }
    Any = true;
    Answer(Sent, Deliver(Sent->Wnd, Sent->Msg, Sent->WParam, Sent->LParam));
  }
}

// Min and Max both 0 mean no filter; otherwise both ends are included.
bool InRange(UINT Msg, UINT Min, UINT Max) { return (Min == 0 && Max == 0) || (Min <= Msg && Msg <= Max); }

// Filter 0 accepts everything, HWND_THREADMESSAGES only messages without a window, and a window
// handle that window and its children.
bool PassesWindowFilterLocked(HWND MsgWnd, HWND Filter) {
  if (Filter == 0) return true;
  if (Filter == HWND_THREADMESSAGES) return MsgWnd == 0;
  return MsgWnd == Filter || IsChildLocked(Filter, MsgWnd);
}

// One look at the queue: GUI events, sent messages, then posted messages
// and the quit.
bool LookAtQueue(MSG* Msg, HWND Wnd, UINT Min, UINT Max, bool Remove) {
  Backend().WaitForWork(GetCurrentThreadId(), false);
  // Must run before the lock is taken, because it locks for itself and runs window procedures.
  // Sent messages are delivered here whatever the filter says.
  DeliverSentMessages();
  std::lock_guard g(Shared().Lock);
  auto& q = CurrentQueueLocked();
  // Marks everything that has arrived as seen, including messages the filter passes over, so
  // WaitMessage sleeps until something newer comes.
  q.SeenArrivals = q.Arrivals;
  for (auto it = q.Posted.begin(); it != q.Posted.end(); ++it) {
    if (!InRange(it->message, Min, Max) || !PassesWindowFilterLocked(it->hwnd, Wnd)) continue;
    *Msg = *it;
    if (Remove) q.Posted.erase(it);
    return true;
  }
  // The quit obeys the message range but not the window filter. Its code passes through LONG_PTR
  // so that a negative exit code keeps its sign in WPARAM.
  if (q.QuitPosted && InRange(WM_QUIT, Min, Max)) {
    *Msg = MSG{0, WM_QUIT, static_cast<WPARAM>(static_cast<LONG_PTR>(q.QuitCode)), 0, TickCount(), {0, 0}};
    if (Remove) q.QuitPosted = false;
    return true;
  }
  return false;
}

bool FilterIsValid(HWND Wnd) {
  if (Wnd == 0 || Wnd == HWND_THREADMESSAGES) return true;
  std::lock_guard g(Shared().Lock);
  return FindLocked(Wnd) != nullptr;
}

// Puts a message into a queue and wakes its thread. Lock must not be held.
void Enqueue(const std::shared_ptr<ThreadQueue>& Queue, const MSG& Msg, bool AtFront) {
  {
    std::lock_guard g(Shared().Lock);
    if (AtFront)
      Queue->Posted.push_front(Msg);
    else
      Queue->Posted.push_back(Msg);
    ++Queue->Arrivals;
  }
  // The caller's shared pointer keeps the queue valid here even if its thread ends at the same
  // time; the message is then dropped with the queue.
  Backend().WakeThread(Queue->ThreadId);
}

// Removes a window's record after its destruction messages.
void ForgetWindow(HWND Wnd) {
  // Senders still waiting on this window must get an answer or they would sleep on. They are
  // collected under the lock and answered with 0 after it is released, because Answer locks again.
  std::vector<std::shared_ptr<SentMessage>> Orphans;
  {
    std::lock_guard g(Shared().Lock);
    auto w = FindLocked(Wnd);
    if (!w) return;
    if (w->Class) --w->Class->Windows;
    Shared().Windows.erase(Wnd);
    auto qi = Shared().Queues.find(w->ThreadId);
    if (qi != Shared().Queues.end()) {
      auto& q = *qi->second;
      // Posted messages for the window are dropped, so none is left to be retrieved for a handle
      // that no longer exists.
      std::erase_if(q.Posted, [&](const MSG& m) { return m.hwnd == Wnd; });
      for (auto it = q.Sent.begin(); it != q.Sent.end();) {
        if ((*it)->Wnd == Wnd) {
          Orphans.push_back(*it);
          it = q.Sent.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  for (auto& o : Orphans) Answer(o, 0);
}

// Runs from the thread's QueueOwner destructor. Drops the queue and the thread's windows without
// sending any destruction messages, then answers 0 to the senders still waiting on it.
void ThreadEnded(DWORD ThreadId) {
  std::vector<std::shared_ptr<SentMessage>> Orphans;
  {
    std::lock_guard g(Shared().Lock);
    auto qi = Shared().Queues.find(ThreadId);
    if (qi != Shared().Queues.end()) {
      Orphans.assign(qi->second->Sent.begin(), qi->second->Sent.end());
      Shared().Queues.erase(qi);
    }
    // The thread's windows end with it; nothing can run their procedures now.
    for (auto it = Shared().Windows.begin(); it != Shared().Windows.end();) {
      if (it->second->ThreadId == ThreadId) {
        if (it->second->Class) --it->second->Class->Windows;
        it = Shared().Windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& o : Orphans) Answer(o, 0);
  Backend().ForgetThread(ThreadId);
}

char KeyChar(WPARAM Vk) {
  if (Vk >= 'A' && Vk <= 'Z') return static_cast<char>(Vk - 'A' + 'a');
  if (Vk >= '0' && Vk <= '9') return static_cast<char>(Vk);
  switch (Vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_TAB: return '\t';
    case VK_BACK: return '\b';
    case VK_ESCAPE: return '\x1B';
    default: return 0;
  }
}

}  // namespace

// --- Window classes ---------------------------------------------------------

ATOM RegisterClassA(const WNDCLASSA* WndClass) {
  if (WndClass == nullptr || WndClass->lpszClassName == nullptr || WndClass->lpszClassName[0] == '\0' ||
      WndClass->lpfnWndProc == nullptr || WndClass->cbWndExtra < 0 || WndClass->cbClsExtra < 0)
    return 0;
  std::lock_guard g(Shared().Lock);
  if (FindClassLocked(WndClass->lpszClassName, WndClass->hInstance, false)) return 0;
  if (Shared().NextAtom == 0) return 0;  // every atom used
  auto c = std::make_unique<WindowClass>();
  c->Record = *WndClass;
  c->Name = Upper(WndClass->lpszClassName);
  if (WndClass->lpszMenuName) c->MenuName = WndClass->lpszMenuName;
  // The record points at the class's own copy of the menu name, so the caller's string may go away
  // after the call.
  c->Record.lpszMenuName = WndClass->lpszMenuName ? c->MenuName.c_str() : nullptr;
  c->Record.lpszClassName = nullptr;
  c->Atom = Shared().NextAtom++;
  const ATOM Atom = c->Atom;
  Shared().Classes.push_back(std::move(c));
  return Atom;
}

BOOL GetClassInfoA(HINSTANCE Instance, LPCSTR ClassName, WNDCLASSA* WndClass) {
  std::lock_guard g(Shared().Lock);
  WindowClass* c = FindClassLocked(ClassName, Instance, false);
  if (!c || WndClass == nullptr) return FALSE;
  *WndClass = c->Record;
  // The record keeps no class name pointer, so the caller gets its own string back. The menu name
  // points into the class and is valid only until the class is unregistered.
  WndClass->lpszClassName = ClassName;
  return TRUE;
}

BOOL UnregisterClassA(LPCSTR ClassName, HINSTANCE Instance) {
  std::lock_guard g(Shared().Lock);
  WindowClass* c = FindClassLocked(ClassName, Instance, false);
  if (!c || c->Windows > 0) return FALSE;
  std::erase_if(Shared().Classes, [&](const std::unique_ptr<WindowClass>& p) { return p.get() == c; });
  return TRUE;
}

// --- Windows ----------------------------------------------------------------

HWND CreateWindowExA(DWORD ExStyle, LPCSTR ClassName, LPCSTR WindowName, DWORD Style, int X, int Y,
                     int Width, int Height, HWND Parent, HMENU Menu, HINSTANCE Instance, LPVOID Param) {
  HWND Handle;
  {
    std::lock_guard g(Shared().Lock);
    WindowClass* c = FindClassLocked(ClassName, Instance, true);
    if (!c) return 0;
    // The parent, when given, must exist, and a WS_CHILD window must have one.
    if (Parent != 0 && !FindLocked(Parent)) return 0;
    if ((Style & WS_CHILD) && Parent == 0) return 0;
    auto w = std::make_shared<Window>();
    // Handles are 32-bit and never 0; skip any still in use after a wrap.
    do {
      Handle = Shared().NextHandle++;
    } while (Handle == 0 || Handle == HWND_THREADMESSAGES || Shared().Windows.count(Handle));
    w->Handle = Handle;
    w->Class = c;
    w->Proc = c->Record.lpfnWndProc;
    // Making the queue here ensures that other threads can post and send to the window as soon as
    // it is listed.
    w->ThreadId = CurrentQueueLocked().ThreadId;
    w->Parent = Parent;
    w->Style = Style;
    w->ExStyle = ExStyle;
    w->Instance = Instance;
    w->Id = static_cast<LONG_PTR>(Menu);
    // Rounds the extra bytes up to whole LONG_PTR slots: with 8-byte slots, 12 bytes become (12 +
    // 7) / 8 = 2, all starting at 0.
    w->Extra.assign((static_cast<std::size_t>(c->Record.cbWndExtra) + sizeof(LONG_PTR) - 1) / sizeof(LONG_PTR), 0);
    w->Serial = Shared().NextSerial++;
    ++c->Windows;
    Shared().Windows[Handle] = w;
  }
  // Lives on this stack frame, so a procedure may use the pointer only while it handles
  // WM_NCCREATE or WM_CREATE. Height comes before width, and Y before X.
  CREATESTRUCTA Create{Param, Instance, Menu, Parent, Height, Width, Y, X, static_cast<LONG>(Style),
                       WindowName, ClassName, ExStyle};
  const auto CreateParam = reinterpret_cast<LPARAM>(&Create);
  // A refusal at this stage gets WM_NCDESTROY alone, without WM_DESTROY. A -1 from WM_CREATE below
  // goes through the full DestroyWindow.
  if (Deliver(Handle, WM_NCCREATE, 0, CreateParam) == 0) {
    Deliver(Handle, WM_NCDESTROY, 0, 0);
    ForgetWindow(Handle);
    return 0;
  }
  if (Deliver(Handle, WM_CREATE, 0, CreateParam) == -1) {
    DestroyWindow(Handle);
    return 0;
  }
  // The procedure may have destroyed its own window during WM_CREATE, in which case the handle
  // must not be returned.
  return IsWindow(Handle) ? Handle : 0;
}

// Works only on the thread that owns the window. The order is WM_DESTROY to the window, then its
// dependents, then WM_NCDESTROY, and last the record goes; until then the procedure can still be
// found and the handle stays valid.
BOOL DestroyWindow(HWND Wnd) {
  std::vector<HWND> Dependents;
  {
    std::lock_guard g(Shared().Lock);
    auto w = FindLocked(Wnd);
    if (!w || w->Destroying || w->ThreadId != GetCurrentThreadId()) return FALSE;
    w->Destroying = true;
  }
  Deliver(Wnd, WM_DESTROY, 0, 0);
  {
    std::lock_guard g(Shared().Lock);
    // Collected after WM_DESTROY, so that windows the handler created or destroyed are taken into
    // account. The test is on Parent alone, so owned popups go as well as children.
    for (auto& [h, w] : Shared().Windows)
      if (w->Parent == Wnd) Dependents.push_back(h);
  }
  for (HWND h : Dependents) DestroyWindow(h);
  Deliver(Wnd, WM_NCDESTROY, 0, 0);
  ForgetWindow(Wnd);
  return TRUE;
}

BOOL IsWindow(HWND Wnd) {
  std::lock_guard g(Shared().Lock);
  return FindLocked(Wnd) ? TRUE : FALSE;
}

LONG_PTR SetWindowLongA(HWND Wnd, int Index, LONG_PTR NewLong) {
  std::lock_guard g(Shared().Lock);
  auto w = FindLocked(Wnd);
  if (!w) return 0;
  LONG_PTR Old = 0;
  switch (Index) {
    case GWL_WNDPROC:
      // A null procedure is refused, and the current one stays.
      if (NewLong == 0) return 0;
      Old = reinterpret_cast<LONG_PTR>(w->Proc);
      w->Proc = reinterpret_cast<WNDPROC>(NewLong);
      return Old;
    case GWL_STYLE:
      Old = static_cast<LONG_PTR>(w->Style);
      w->Style = static_cast<DWORD>(NewLong);
      return Old;
    case GWL_EXSTYLE:
      Old = static_cast<LONG_PTR>(w->ExStyle);
      w->ExStyle = static_cast<DWORD>(NewLong);
      return Old;
    case GWL_USERDATA:
      Old = w->UserData;
      w->UserData = NewLong;
      return Old;
    case GWL_ID:
      Old = w->Id;
      w->Id = NewLong;
      return Old;
    default:
      // Indexes from 0 up are byte offsets into the extra memory and must fall on a slot: with
      // 8-byte slots, 8 is slot 1 and 12 is refused.
      if (Index < 0 || Index % static_cast<int>(sizeof(LONG_PTR)) != 0) return 0;
      if (static_cast<std::size_t>(Index) / sizeof(LONG_PTR) >= w->Extra.size()) return 0;
      Old = w->Extra[static_cast<std::size_t>(Index) / sizeof(LONG_PTR)];
      w->Extra[static_cast<std::size_t>(Index) / sizeof(LONG_PTR)] = NewLong;
      return Old;
  }
}

LONG_PTR GetWindowLongA(HWND Wnd, int Index) {
  std::lock_guard g(Shared().Lock);
  auto w = FindLocked(Wnd);
  if (!w) return 0;
  switch (Index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->Proc);
    case GWL_HINSTANCE: return static_cast<LONG_PTR>(w->Instance);
    case GWL_HWNDPARENT: return static_cast<LONG_PTR>(w->Parent);
    case GWL_STYLE: return static_cast<LONG_PTR>(w->Style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->ExStyle);
    case GWL_USERDATA: return w->UserData;
    case GWL_ID: return w->Id;
    default:
      if (Index < 0 || Index % static_cast<int>(sizeof(LONG_PTR)) != 0) return 0;
      if (static_cast<std::size_t>(Index) / sizeof(LONG_PTR) >= w->Extra.size()) return 0;
      return w->Extra[static_cast<std::size_t>(Index) / sizeof(LONG_PTR)];
  }
}

LRESULT DefWindowProcA(HWND Wnd, UINT Msg, WPARAM, LPARAM) {
  switch (Msg) {
    // WM_NCCREATE needs a non-zero answer, since CreateWindowExA takes 0 as a refusal.
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(Wnd); return 0;
    default: return 0;
  }
}

BOOL IsWindowEnabled(HWND Wnd) {
  std::lock_guard g(Shared().Lock);
  auto w = FindLocked(Wnd);
  return w && !(w->Style & WS_DISABLED) ? TRUE : FALSE;
}

// Returns whether the window was disabled before the call. The style changes before WM_ENABLE is
// sent, so the procedure already sees the new state.
BOOL EnableWindow(HWND Wnd, BOOL Enable) {
  bool WasDisabled;
  {
    std::lock_guard g(Shared().Lock);
    auto w = FindLocked(Wnd);
    if (!w) return FALSE;
    WasDisabled = (w->Style & WS_DISABLED) != 0;
    if (Enable)
      w->Style &= ~WS_DISABLED;
    else
      w->Style |= WS_DISABLED;
  }
  // Nothing changes when the old disabled state equals the wanted one, and no WM_ENABLE is sent:
  // enabling an enabled window compares false with false.
  if (WasDisabled == !Enable) return WasDisabled ? TRUE : FALSE;
  SendMessageA(Wnd, WM_ENABLE, Enable ? TRUE : FALSE, 0);
  return WasDisabled ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND Wnd) {
  std::lock_guard g(Shared().Lock);
  auto w = FindLocked(Wnd);
  if (!w) return FALSE;
  // A child counts as visible only if each window above it is too. The climb ends at the first
  // window without WS_CHILD, so a popup's owner has no say.
  for (; w; w = (w->Style & WS_CHILD) ? FindLocked(w->Parent) : nullptr)
    if (!(w->Style & WS_VISIBLE)) return FALSE;
  return TRUE;
}

BOOL ShowWindow(HWND Wnd, int CmdShow) {
  bool WasVisible;
  // Every command except SW_HIDE just sets WS_VISIBLE. WM_SHOWWINDOW is sent only when the state
  // changes, and the result is the earlier state.
  const bool Show = CmdShow != SW_HIDE;
  {
    std::lock_guard g(Shared().Lock);
    auto w = FindLocked(Wnd);
    if (!w) return FALSE;
    WasVisible = (w->Style & WS_VISIBLE) != 0;
    if (Show)
      w->Style |= WS_VISIBLE;
    else
      w->Style &= ~WS_VISIBLE;
  }
  if (WasVisible != Show) SendMessageA(Wnd, WM_SHOWWINDOW, Show ? TRUE : FALSE, 0);
  return WasVisible ? TRUE : FALSE;
}

BOOL IsChild(HWND Parent, HWND Wnd) {
  std::lock_guard g(Shared().Lock);
  return IsChildLocked(Parent, Wnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND Wnd, DWORD* ProcessId) {
  std::lock_guard g(Shared().Lock);
  auto w = FindLocked(Wnd);
  if (ProcessId) *ProcessId = w ? static_cast<DWORD>(getpid()) : 0;
  return w ? w->ThreadId : 0;
}

BOOL EnumThreadWindows(DWORD ThreadId, WNDENUMPROC Proc, LPARAM LParam) {
  // The list is gathered under the lock and the callback runs without it, so the callback may
  // create or destroy windows. Sorting by serial gives creation order.
  std::vector<std::pair<std::uint64_t, HWND>> Found;
  {
    std::lock_guard g(Shared().Lock);
    for (auto& [h, w] : Shared().Windows)
      if (w->ThreadId == ThreadId && !(w->Style & WS_CHILD)) Found.emplace_back(w->Serial, h);
  }
  std::sort(Found.begin(), Found.end());
  if (Found.empty() || Proc == nullptr) return FALSE;
  for (auto& [serial, h] : Found) {
    // An earlier callback may have destroyed this one.
    if (!IsWindow(h)) continue;
    if (!Proc(h, LParam)) return FALSE;
  }
  return TRUE;
}

// --- Messages -----------------------------------------------------------------

BOOL PostMessageA(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  std::shared_ptr<ThreadQueue> Queue;
  {
    std::lock_guard g(Shared().Lock);
    if (Wnd == 0) {
      // Called for its effect of making the queue, so that the lookup on the next line finds one.
      CurrentQueueLocked();
      Queue = Shared().Queues[GetCurrentThreadId()];
    } else {
      auto w = FindLocked(Wnd);
      if (!w) return FALSE;
      auto qi = Shared().Queues.find(w->ThreadId);
      if (qi == Shared().Queues.end()) return FALSE;
      Queue = qi->second;
    }
  }
  Enqueue(Queue, MSG{Wnd, Msg, WParam, LParam, TickCount(), {0, 0}}, false);
  return TRUE;
}

BOOL PostThreadMessageA(DWORD ThreadId, UINT Msg, WPARAM WParam, LPARAM LParam) {
  std::shared_ptr<ThreadQueue> Queue;
  {
    std::lock_guard g(Shared().Lock);
    auto qi = Shared().Queues.find(ThreadId);
    if (qi == Shared().Queues.end()) return FALSE;
    Queue = qi->second;
  }
  Enqueue(Queue, MSG{0, Msg, WParam, LParam, TickCount(), {0, 0}}, false);
  return TRUE;
}

void PostQuitMessage(int ExitCode) {
  DWORD Tid;
  {
    std::lock_guard g(Shared().Lock);
    auto& q = CurrentQueueLocked();
    // A second call before the quit is retrieved only replaces the exit code.
    q.QuitPosted = true;
    q.QuitCode = ExitCode;
    ++q.Arrivals;
    Tid = q.ThreadId;
  }
  Backend().WakeThread(Tid);
}

// Returns 1 for a message, 0 for WM_QUIT and -1 for a null Msg or a filter window that does not
// exist, so callers must not treat every non-zero result as a message.
BOOL GetMessageA(MSG* Msg, HWND Wnd, UINT MsgFilterMin, UINT MsgFilterMax) {
  if (Msg == nullptr || !FilterIsValid(Wnd)) return -1;
  const DWORD Tid = GetCurrentThreadId();
  while (!LookAtQueue(Msg, Wnd, MsgFilterMin, MsgFilterMax, true)) {
    // A filter window destroyed while we slept can never receive anything.
    if (!FilterIsValid(Wnd)) return -1;
    Backend().WaitForWork(Tid, true);
  }
  return Msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageA(MSG* Msg, HWND Wnd, UINT MsgFilterMin, UINT MsgFilterMax, UINT RemoveMsg) {
  if (Msg == nullptr || !FilterIsValid(Wnd)) return FALSE;
  return LookAtQueue(Msg, Wnd, MsgFilterMin, MsgFilterMax, (RemoveMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WaitMessage() {
  const DWORD Tid = GetCurrentThreadId();
  for (;;) {
    if (DeliverSentMessages()) return TRUE;
    {
      std::lock_guard g(Shared().Lock);
      auto& q = CurrentQueueLocked();
      // Returns only for something newer than the last look. A message that was peeked at and left
      // in the queue does not end the wait.
      if (q.Arrivals != q.SeenArrivals) {
        q.SeenArrivals = q.Arrivals;
        return TRUE;
      }
    }
    if (Backend().WaitForWork(Tid, true)) return TRUE;
  }
}

BOOL TranslateMessage(const MSG* Msg) {
  if (Msg == nullptr) return FALSE;
  switch (Msg->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      const char Ch = KeyChar(Msg->wParam);
      if (Ch == 0) return TRUE;
      std::shared_ptr<ThreadQueue> Queue;
      {
        std::lock_guard g(Shared().Lock);
        CurrentQueueLocked();
        Queue = Shared().Queues[GetCurrentThreadId()];
      }
      const UINT CharMsg = Msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
      // Put at the front so that the character is retrieved before messages already waiting,
      // directly after its key press: key 'A' gives WM_CHAR with 'a'.
      Enqueue(Queue, MSG{Msg->hwnd, CharMsg, static_cast<BYTE>(Ch), Msg->lParam, Msg->time, Msg->pt}, true);
      return TRUE;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT DispatchMessageA(const MSG* Msg) {
  if (Msg == nullptr || Msg->hwnd == 0) return 0;
  {
    std::lock_guard g(Shared().Lock);
    auto w = FindLocked(Msg->hwnd);
    // Messages are dispatched only on the window's own thread; elsewhere the result is 0 and the
    // procedure is not called.
    if (!w || w->ThreadId != GetCurrentThreadId()) return 0;
  }
  return Deliver(Msg->hwnd, Msg->message, Msg->wParam, Msg->lParam);
}

LRESULT SendMessageA(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  const DWORD Self = GetCurrentThreadId();
  std::shared_ptr<SentMessage> Sent;
  DWORD Owner;
  {
    std::lock_guard g(Shared().Lock);
    auto w = FindLocked(Wnd);
    if (!w) return 0;
    CurrentQueueLocked();  // the answer wakes this thread through its queue
    Owner = w->ThreadId;
    if (Owner != Self) {
      auto qi = Shared().Queues.find(Owner);
      if (qi == Shared().Queues.end()) return 0;
      // Across threads the message goes into the owner's Sent list, and this thread stays in the
      // loop below until it is answered. If the window or its thread ends first, the answer is 0.
      Sent = std::make_shared<SentMessage>(SentMessage{Wnd, Msg, WParam, LParam, Self});
      qi->second->Sent.push_back(Sent);
      ++qi->second->Arrivals;
    }
  }
  if (!Sent) return Deliver(Wnd, Msg, WParam, LParam);
  Backend().WakeThread(Owner);
  for (;;) {
    {
      std::lock_guard g(Shared().Lock);
      if (Sent->Done) return Sent->Result;
    }
    // Serve messages sent to us meanwhile, so two threads sending to each
    // other do not wait for ever.
    if (DeliverSentMessages()) continue;
    Backend().WaitForWork(Self, true);
  }
}

UINT RegisterWindowMessageA(LPCSTR Name) {
  if (Name == nullptr || Name[0] == '\0') return 0;
  std::lock_guard g(Shared().Lock);
  // Names are compared without regard to case. The lookup inserts 0 for a new name, which then
  // takes the next number from 0xC000 to 0xFFFF; when none is left, the entry is removed again and
  // the call returns 0.
  auto& Id = Shared().MessageNames[Upper(Name)];
  if (Id == 0) {
    if (Shared().NextMessage > 0xFFFF) {
      Shared().MessageNames.erase(Upper(Name));
      return 0;
    }
    Id = Shared().NextMessage++;
  }
  return Id;
}
