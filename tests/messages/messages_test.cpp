/*
 * Drives message queues, sends between threads, window classes and window lifetime, and checks
 * what arrives. Windows from Make start with RecordingProc, which appends each call to SeenLog
 * under SeenLock; tests read copies of that log through Log or LoggedMessages. The fixture clears
 * the log and drains the test thread's queue before each test, because both outlive a single test.
 * WindowThread adds a second thread with its own window and queue for sends that cross threads.
 */
#include "platform/messages/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"

namespace {

// What a window procedure saw: window, message, parameters and the thread.
struct Seen {
  HWND Wnd;
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  DWORD Thread;
  // Lets a test compare a whole recorded call at once, including the thread it ran on.
  bool operator==(const Seen&) const = default;
};

std::mutex SeenLock;
std::vector<Seen> SeenLog;

// Returns a copy, so callers can walk it without holding SeenLock while a procedure on another
// thread appends.
std::vector<Seen> Log() {
  std::lock_guard g(SeenLock);
  return SeenLog;
}
std::vector<UINT> LoggedMessages(HWND Wnd) {
  std::vector<UINT> r;
  for (auto& s : Log())
    if (s.Wnd == Wnd) r.push_back(s.Msg);
  return r;
}

LRESULT RecordingProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  {
    // The lock ends with this block, before DefWindowProcA is called: on WM_CLOSE that destroys
    // the window, which calls this procedure again, and SeenLock is not recursive.
    std::lock_guard g(SeenLock);
    SeenLog.push_back({Wnd, Msg, WParam, LParam, GetCurrentThreadId()});
  }
  // An answer computed from the argument shows a sender that its result really came from this
  // procedure: 21 gives 42.
  if (Msg == WM_USER + 7) return static_cast<LRESULT>(WParam * 2);
  return DefWindowProcA(Wnd, Msg, WParam, LParam);
}

constexpr LPCSTR TestClass = "QuorvaneTestWindow";

class messages : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard g(SeenLock);
      SeenLog.clear();
    }
    WNDCLASSA c{};
    c.lpfnWndProc = RecordingProc;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = TestClass;
    RegisterClassA(&c);  // already there after the first test
    MSG m;
    // Messages an earlier test left in this thread's queue would otherwise be the first ones the
    // new test receives.
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
    }
  }
  static HWND Make(HWND Parent = 0, DWORD Style = WS_POPUP) {
    return CreateWindowExA(0, TestClass, "", Style, 0, 0, 0, 0, Parent, 0, GetModuleHandleA(nullptr), nullptr);
  }
};

TEST_F(messages, PostFromAnotherThreadWakesGetMessage) {
  const HWND w = Make();
  const DWORD Main = GetCurrentThreadId();
  std::thread Poster([&] {
    PostMessageA(w, WM_USER + 1, 11, 12);
    PostThreadMessageA(Main, WM_USER + 2, 21, 22);
  });
  MSG m{};
  // The posts may come before or after this call starts to wait. Either way the window message is
  // first, since one thread posted both in that order.
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.hwnd, w);
  EXPECT_EQ(m.message, WM_USER + 1);
  EXPECT_EQ(m.wParam, 11u);
  EXPECT_EQ(m.lParam, 12);
  DispatchMessageA(&m);
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.hwnd, 0u);
  EXPECT_EQ(m.message, WM_USER + 2);
  EXPECT_EQ(DispatchMessageA(&m), 0);  // a thread message has no procedure
  Poster.join();
  // The two creation messages were delivered during Make; WM_USER + 1 is in the log because
  // DispatchMessageA handed it to the procedure.
  EXPECT_EQ(LoggedMessages(w), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_USER + 1}));
  DestroyWindow(w);
}

TEST_F(messages, QuitEndsGetMessageAfterEarlierPosts) {
  PostMessageA(0, WM_USER, 1, 0);
  // The quit is held back while posted messages remain, so even the post made after it is received
  // first: wParam 1, then 2, then the quit with code 3.
  PostQuitMessage(3);
  PostMessageA(0, WM_USER, 2, 0);
  MSG m{};
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.wParam, 2u);
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 0);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));  // taken once only
}

TEST_F(messages, QuitPostedFromAnotherThreadWakesGetMessage) {
  const DWORD Main = GetCurrentThreadId();
  // PostQuitMessage acts on the calling thread only, so another thread has to post WM_QUIT as a
  // message; GetMessageA must answer 0 for that form too.
  std::thread Poster([&] { PostThreadMessageA(Main, WM_QUIT, 0, 0); });
  MSG m{};
  EXPECT_EQ(GetMessageA(&m, 0, 0, 0), 0);
  Poster.join();
}

TEST_F(messages, PeekFiltersByRangeAndWindow) {
  const HWND a = Make();
  const HWND b = Make();
  PostMessageA(a, WM_USER, 1, 0);
  PostMessageA(b, WM_KEYDOWN, 'A', 0);
  PostMessageA(a, WM_KEYUP, 'A', 0);
  PostQuitMessage(0);
  MSG m{};
  // A keyboard-range peek takes only key messages and never the quit.
  ASSERT_TRUE(PeekMessageA(&m, 0, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_KEYDOWN);
  ASSERT_TRUE(PeekMessageA(&m, 0, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  EXPECT_EQ(m.message, WM_KEYDOWN);
  ASSERT_TRUE(PeekMessageA(&m, 0, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  EXPECT_EQ(m.message, WM_KEYUP);
  EXPECT_FALSE(PeekMessageA(&m, 0, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  // Window filter: b has nothing left; a has its WM_USER.
  EXPECT_FALSE(PeekMessageA(&m, b, WM_USER, WM_USER, PM_REMOVE));
  ASSERT_TRUE(PeekMessageA(&m, a, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER);
  // The quit has been pending through all the peeks above and comes out now that no posted message
  // is left.
  EXPECT_EQ(GetMessageA(&m, 0, 0, 0), 0);
  // An unknown window gives -1, not 0, so a message loop has to test for a result above 0 to stop
  // on errors as well as on the quit.
  EXPECT_EQ(GetMessageA(&m, 0xDEAD, 0, 0), -1);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(messages, TranslateQueuesTheCharacterNext) {
  const HWND w = Make();
  PostMessageA(w, WM_USER, 0, 0);
  // The lParam 0x10001 is there to be found again, unchanged, in the character message.
  const MSG Key{w, WM_KEYDOWN, 'Q', 0x10001, 0, {0, 0}};
  EXPECT_TRUE(TranslateMessage(&Key));
  MSG m{};
  // WM_USER was posted first, yet the character overtakes it, so typed text is handled directly
  // after its key. Without shift, the key 'Q' gives a lowercase 'q'.
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_CHAR);
  EXPECT_EQ(m.wParam, static_cast<WPARAM>('q'));
  EXPECT_EQ(m.lParam, 0x10001);
  const MSG Shift{w, WM_KEYDOWN, VK_SHIFT, 0, 0, {0, 0}};
  // Shift is a key message, so the answer is TRUE, but it yields no character: the next peek finds
  // the waiting WM_USER instead of a WM_CHAR.
  EXPECT_TRUE(TranslateMessage(&Shift));
  const MSG Other{w, WM_USER, 0, 0, 0, {0, 0}};
  EXPECT_FALSE(TranslateMessage(&Other));
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER);
  DestroyWindow(w);
}

// A thread that owns one window and serves its queue until WM_QUIT.
class WindowThread {
 public:
  // Returns only when the new thread has made its window and reported it through Ready, so Wnd and
  // Id are valid from then on. The window is created inside the thread because a window belongs to
  // the thread that creates it. The thread starts in the body, not in an initialiser, since Ready
  // must already exist when the lambda uses it.
  WindowThread() {
    Thread = std::thread([this] {
      const HWND w = CreateWindowExA(0, TestClass, "", WS_POPUP, 0, 0, 0, 0, 0, 0, GetModuleHandleA(nullptr), nullptr);
      Ready.set_value({w, GetCurrentThreadId()});
      MSG m;
      while (GetMessageA(&m, 0, 0, 0) > 0) DispatchMessageA(&m);
    });
    std::tie(Wnd, Id) = Ready.get_future().get();
  }
  // Ends the loop with a quit and waits for the thread. After the join the thread is no longer
  // joinable, so the destructor's call does nothing when a test has already stopped it.
  void Stop() {
    if (Thread.joinable()) {
      PostThreadMessageA(Id, WM_QUIT, 0, 0);
      Thread.join();
    }
  }
  ~WindowThread() { Stop(); }
  HWND Wnd = 0;
  DWORD Id = 0;

 private:
  std::promise<std::pair<HWND, DWORD>> Ready;
  std::thread Thread;
};

TEST_F(messages, SendAcrossThreadsRunsOnTheOwnerAndReturnsItsAnswer) {
  WindowThread Other;
  EXPECT_EQ(SendMessageA(Other.Wnd, WM_USER + 7, 21, 0), 42);
  auto l = Log();
  ASSERT_FALSE(l.empty());
  // The last field is the point of the test: the procedure ran on the owner's thread, not on the
  // sender's.
  EXPECT_EQ(l.back(), (Seen{Other.Wnd, WM_USER + 7, 21, 0, Other.Id}));
  EXPECT_EQ(GetWindowThreadProcessId(Other.Wnd, nullptr), Other.Id);
  // Once the owner has ended, its window is gone and a send answers 0.
  Other.Stop();
  EXPECT_FALSE(IsWindow(Other.Wnd));
  EXPECT_EQ(SendMessageA(Other.Wnd, WM_USER + 7, 21, 0), 0);
}

// While a thread waits for its send to be answered it serves sends to it.
HWND MainWindow;
// Answers a send by sending back to MainWindow, whose thread is then itself waiting for this
// answer. With WParam 5 the inner send returns 10, so this returns 11.
LRESULT SendBackProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_USER + 8) return SendMessageA(MainWindow, WM_USER + 7, WParam, 0) + 1;
  return DefWindowProcA(Wnd, Msg, WParam, LParam);
}

TEST_F(messages, SendsBetweenTwoThreadsDoNotDeadlock) {
  MainWindow = Make();
  WindowThread Other;
  SetWindowLongA(Other.Wnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&SendBackProc));
  EXPECT_EQ(SendMessageA(Other.Wnd, WM_USER + 8, 5, 0), 11);
  auto l = Log();
  ASSERT_FALSE(l.empty());
  // The inner send was handled by the test thread while it sat in its own SendMessageA, as the
  // recorded thread id shows.
  EXPECT_EQ(l.back(), (Seen{MainWindow, WM_USER + 7, 5, 0, GetCurrentThreadId()}));
  DestroyWindow(MainWindow);
}

TEST_F(messages, SendToTheSameThreadIsADirectCall) {
  const HWND w = Make();
  EXPECT_EQ(SendMessageA(w, WM_USER + 7, 4, 0), 8);
  // No procedure can be found for an unknown handle, so the answer is 0 and not 8.
  EXPECT_EQ(SendMessageA(0xDEAD, WM_USER + 7, 4, 0), 0);
  DestroyWindow(w);
}

// Creation fails when WM_CREATE answers -1.
LRESULT RefusingProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  // Called for its log entry alone; its answer is dropped so that the -1 below decides.
  RecordingProc(Wnd, Msg, WParam, LParam);
  if (Msg == WM_CREATE) return -1;
  return DefWindowProcA(Wnd, Msg, WParam, LParam);
}

TEST_F(messages, CreationAndDestructionMessagesReachTheProcedure) {
  const HWND Parent = Make();
  const HWND Child = Make(Parent, WS_CHILD);
  ASSERT_NE(Child, 0u);
  EXPECT_TRUE(IsChild(Parent, Child));
  MSG m{};
  // Stays undispatched, so the peek after DestroyWindow can show that it vanished with its window.
  PostMessageA(Parent, WM_USER, 0, 0);
  ASSERT_TRUE(DestroyWindow(Parent));
  EXPECT_FALSE(IsWindow(Parent));
  EXPECT_FALSE(IsWindow(Child));
  EXPECT_FALSE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));  // queued messages go with the window
  EXPECT_FALSE(DestroyWindow(Parent));
  std::vector<std::pair<HWND, UINT>> Order;
  for (auto& s : Log())
    if (s.Msg == WM_DESTROY || s.Msg == WM_NCDESTROY) Order.emplace_back(s.Wnd, s.Msg);
  // WM_DESTROY runs from parent to child and WM_NCDESTROY from child to parent, so the child still
  // exists when the parent hears of its destruction, and the parent goes last.
  EXPECT_EQ(Order, (std::vector<std::pair<HWND, UINT>>{
                       {Parent, WM_DESTROY}, {Child, WM_DESTROY}, {Child, WM_NCDESTROY}, {Parent, WM_NCDESTROY}}));

  WNDCLASSA c{};
  c.lpfnWndProc = RefusingProc;
  c.lpszClassName = "QuorvaneRefuser";
  ASSERT_NE(RegisterClassA(&c), 0);
  const HWND None = CreateWindowExA(0, "QuorvaneRefuser", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  EXPECT_EQ(None, 0u);
  std::vector<UINT> Refused;
  for (auto& s : Log())
    if (s.Wnd != Parent && s.Wnd != Child) Refused.push_back(s.Msg);
  EXPECT_EQ(Refused, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_TRUE(UnregisterClassA("QuorvaneRefuser", 0));
}

TEST_F(messages, ClassesAreKnownByNameWithoutCaseAndInstance) {
  WNDCLASSA c{};
  c.lpfnWndProc = DefWindowProcA;
  // The instance is part of a class's identity: the same name is not found under 8, but is found
  // under 7 in any letter case.
  c.hInstance = 7;
  c.cbWndExtra = 16;
  c.lpszClassName = "QuorvaneClassTest";
  EXPECT_NE(RegisterClassA(&c), 0);
  EXPECT_EQ(RegisterClassA(&c), 0);  // exists
  WNDCLASSA Got{};
  EXPECT_FALSE(GetClassInfoA(8, "QuorvaneClassTest", &Got));
  ASSERT_TRUE(GetClassInfoA(7, "quorvaneclasstest", &Got));
  EXPECT_EQ(Got.lpfnWndProc, &DefWindowProcA);
  // The name handed back has the spelling of the lookup, not that of the registration.
  EXPECT_STREQ(Got.lpszClassName, "quorvaneclasstest");
  const HWND w = CreateWindowExA(0, "QUORVANECLASSTEST", "t", 0, 0, 0, 0, 0, 0, 0, 7, nullptr);
  ASSERT_NE(w, 0u);
  // Offsets count bytes. Of the 16 extra bytes, offset 8 is inside and 16 is the first one past
  // the end. The set returns the previous value, which is 0 in a new window.
  EXPECT_EQ(SetWindowLongA(w, 8, 99), 0);
  EXPECT_EQ(GetWindowLongA(w, 8), 99);
  EXPECT_EQ(GetWindowLongA(w, 16), 0);  // beyond the extra bytes
  EXPECT_FALSE(UnregisterClassA("QuorvaneClassTest", 7));  // a window still uses it
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassA("QuorvaneClassTest", 7));
  EXPECT_FALSE(GetClassInfoA(7, "QuorvaneClassTest", &Got));
  EXPECT_EQ(CreateWindowExA(0, "QuorvaneClassTest", "", 0, 0, 0, 0, 0, 0, 0, 7, nullptr), 0u);
}

TEST_F(messages, WindowProcedureCanBeReplaced) {
  const HWND w = Make();
  const LONG_PTR Old = SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
  EXPECT_EQ(Old, reinterpret_cast<LONG_PTR>(&RecordingProc));
  EXPECT_EQ(GetWindowLongA(w, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&DefWindowProcA));
  // RecordingProc would answer 8 and add a log entry; the 0 and the unchanged log show that the
  // replacement took over.
  EXPECT_EQ(SendMessageA(w, WM_USER + 7, 4, 0), 0);
  EXPECT_EQ(LoggedMessages(w), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  SendMessageA(w, WM_CLOSE, 0, 0);  // the default procedure destroys it
  EXPECT_FALSE(IsWindow(w));
}

// Into carries the address of the caller's vector, which must outlive the enumeration. Returning
// TRUE asks for the next window.
BOOL CollectWindow(HWND Wnd, LPARAM Into) {
  reinterpret_cast<std::vector<HWND>*>(Into)->push_back(Wnd);
  return TRUE;
}

TEST_F(messages, EnableShowAndEnumerate) {
  const HWND a = Make(0, WS_POPUP | WS_VISIBLE);
  const HWND b = Make(0, WS_POPUP | WS_DISABLED);
  const HWND Child = Make(a, WS_CHILD | WS_VISIBLE);
  EXPECT_TRUE(IsWindowEnabled(a));
  EXPECT_FALSE(IsWindowEnabled(b));
  EXPECT_FALSE(IsWindowEnabled(0xDEAD));
  EXPECT_TRUE(IsWindowVisible(Child));
  EXPECT_FALSE(IsWindowVisible(b));

  // The result tells whether the window was disabled before the call: no, yes, yes. Only the first
  // and third calls change anything, which gives the two WM_ENABLE entries below.
  EXPECT_FALSE(EnableWindow(a, FALSE));  // was enabled
  EXPECT_TRUE(EnableWindow(a, FALSE));   // no change, no message
  EXPECT_TRUE(EnableWindow(a, TRUE));
  EXPECT_TRUE(ShowWindow(a, SW_HIDE));
  // The child keeps its own WS_VISIBLE style but counts as invisible while its parent is hidden.
  EXPECT_FALSE(IsWindowVisible(Child));
  EXPECT_FALSE(ShowWindow(a, SW_SHOW));
  std::vector<std::pair<UINT, WPARAM>> StateMessages;
  for (auto& s : Log())
    if (s.Wnd == a && (s.Msg == WM_ENABLE || s.Msg == WM_SHOWWINDOW)) StateMessages.emplace_back(s.Msg, s.WParam);
  EXPECT_EQ(StateMessages, (std::vector<std::pair<UINT, WPARAM>>{
                               {WM_ENABLE, 0}, {WM_ENABLE, 1}, {WM_SHOWWINDOW, 0}, {WM_SHOWWINDOW, 1}}));

  std::vector<HWND> Found;
  EXPECT_TRUE(EnumThreadWindows(GetCurrentThreadId(), CollectWindow, reinterpret_cast<LPARAM>(&Found)));
  EXPECT_EQ(Found, (std::vector<HWND>{a, b}));  // oldest first, no children
  DestroyWindow(a);
  DestroyWindow(b);
  Found.clear();
  // With no window left on the thread, the enumeration answers FALSE.
  EXPECT_FALSE(EnumThreadWindows(GetCurrentThreadId(), CollectWindow, reinterpret_cast<LPARAM>(&Found)));
}

TEST_F(messages, WaitMessageReturnsForANewMessageOnly) {
  const DWORD Main = GetCurrentThreadId();
  PostMessageA(0, WM_USER, 1, 0);
  MSG m{};
  // Seen by a filtered peek but left queued: WaitMessage must sleep on.
  EXPECT_FALSE(PeekMessageA(&m, 0, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  std::atomic<bool> Posted{false};
  std::thread Poster([&] {
    Posted = true;
    PostThreadMessageA(Main, WM_USER, 2, 0);
  });
  EXPECT_TRUE(WaitMessage());
  Poster.join();
  EXPECT_TRUE(Posted);
  // Waiting takes nothing from the queue, so both messages are still there in the order they were
  // posted.
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u);
}

TEST_F(messages, RegisteredMessageNumbers) {
  const UINT a = RegisterWindowMessageA("ZTTRAY_CM_TRAYICON");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  // One name has one number, whatever its letter case and whichever thread asks. An empty or null
  // name gives 0, which lies outside the range.
  EXPECT_EQ(RegisterWindowMessageA("zttray_cm_trayicon"), a);
  const UINT b = RegisterWindowMessageA("QuorvaneOther");
  EXPECT_NE(b, a);
  EXPECT_GE(b, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
  EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
  std::thread([&] { EXPECT_EQ(RegisterWindowMessageA("ZTTRAY_CM_TRAYICON"), a); }).join();
}

TEST_F(messages, ManyPostersLoseNothing) {
  const DWORD Main = GetCurrentThreadId();
  constexpr int Threads = 4, Each = 2000;
  std::vector<std::thread> Posters;
  for (int t = 0; t < Threads; ++t)
    Posters.emplace_back([&, t] {
      for (int i = 0; i < Each; ++i) PostThreadMessageA(Main, WM_USER, static_cast<WPARAM>(t), i);
    });
  // Holds the number expected next from each poster, so posters may interleave freely, but a gap,
  // repeat or swap within one of them fails.
  std::vector<LPARAM> Next(Threads, 0);
  MSG m{};
  // Takes exactly 4 * 2000 = 8000 messages while the posters are still running; the peek after the
  // joins then shows that none is left over.
  for (int n = 0; n < Threads * Each; ++n) {
    ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1);
    ASSERT_EQ(m.lParam, Next[m.wParam]++);  // each poster's order is kept
  }
  for (auto& p : Posters) p.join();
  EXPECT_FALSE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
}

}  // namespace
