#include "tray/winutils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/messages/memory_map.h"

namespace {

// An object whose window method records what it gets and answers Answer.
struct Receiver {
  std::vector<TWindowMessage> Got;
  std::vector<DWORD> Threads;  // the thread each message ran on
  LRESULT Answer = 0;
  bool SetResult = false;
  void WndProc(TWindowMessage& Message) {
    Got.push_back(Message);
    Threads.push_back(GetCurrentThreadId());
    if (SetResult) Message.Result = Answer;
  }
  std::vector<UINT> Messages() const {
    std::vector<UINT> r;
    for (auto& m : Got) r.push_back(m.Msg);
    return r;
  }
  TWindowMethod Method() { return TWindowMethod::Bind<&Receiver::WndProc>(this); }
};

BYTE* EntryAt(BYTE* Page, int k) { return Page + ThunkHeaderSize + ThunkEntrySize * k; }

template <class T>
T Read(const BYTE* At) {
  T v;
  std::memcpy(&v, At, sizeof v);
  return v;
}

LRESULT CallThunk(void* Thunk, UINT Msg, WPARAM W, LPARAM L) {
  return reinterpret_cast<WNDPROC>(Thunk)(0x1234, Msg, W, L);
}

TEST(thunks, EntriesAreHandedOutLastInFirstOut) {
  ASSERT_EQ(ThunksInUse, 0);
  Receiver a, b, c;
  void* First = MakeWindowThunk(a.Method());
  BYTE* Page = CurrentThunkPage;
  ASSERT_NE(Page, nullptr);
  EXPECT_EQ(MappingAt(Page), "rwxp");
  EXPECT_EQ(First, EntryAt(Page, ThunksPerPage - 1));
  void* Second = MakeWindowThunk(b.Method());
  EXPECT_EQ(Second, EntryAt(Page, ThunksPerPage - 2));
  EXPECT_EQ(ThunksInUse, 2);

  // A given-back entry is the next one handed out; its object word stays.
  FreeWindowThunk(First);
  EXPECT_EQ(ThunksInUse, 1);
  EXPECT_EQ(Read<void*>(static_cast<BYTE*>(First) + 16), &a);
  EXPECT_EQ(CurrentThunkPage, Page);
  void* Again = MakeWindowThunk(c.Method());
  EXPECT_EQ(Again, First);
  EXPECT_EQ(CallThunk(Again, WM_USER, 1, 2), 0);
  ASSERT_EQ(c.Got.size(), 1u);
  EXPECT_TRUE(a.Got.empty());
  FreeWindowThunk(Again);
  FreeWindowThunk(Second);
}

TEST(thunks, DecommitAtZeroAndANewPageAfter) {
  Receiver r;
  void* t = MakeWindowThunk(r.Method());
  BYTE* Page = CurrentThunkPage;
  FreeWindowThunk(t);
  EXPECT_EQ(ThunksInUse, 0);
  EXPECT_EQ(MappingAt(Page), "---p");  // memory given back, range kept
  void* u = MakeWindowThunk(r.Method());
  ASSERT_NE(CurrentThunkPage, nullptr);
  EXPECT_NE(CurrentThunkPage, Page);
  EXPECT_EQ(Read<BYTE*>(CurrentThunkPage), Page);  // header links the page built before
  EXPECT_EQ(u, EntryAt(CurrentThunkPage, ThunksPerPage - 1));
  EXPECT_EQ(CallThunk(u, WM_USER, 0, 0), 0);
  EXPECT_EQ(r.Got.size(), 1u);
  // A null thunk given back still counts as one.
  FreeWindowThunk(nullptr);
  EXPECT_EQ(ThunksInUse, 0);
}

TEST(thunks, EveryEntryOfAFullPageRoutesToItsOwnObject) {
  std::vector<Receiver> Objects(ThunksPerPage);
  std::vector<void*> Thunks;
  for (auto& o : Objects) {
    o.SetResult = true;
    o.Answer = static_cast<LRESULT>(&o - Objects.data()) * 1000;
    Thunks.push_back(MakeWindowThunk(o.Method()));
    ASSERT_NE(Thunks.back(), nullptr);
  }
  EXPECT_EQ(MakeWindowThunk(Objects[0].Method()), nullptr);  // the page is full
  EXPECT_EQ(ThunksInUse, ThunksPerPage);
  for (std::size_t i = 0; i < Thunks.size(); ++i) {
    const LPARAM Big = static_cast<LPARAM>(0x7FFFFFFF12345678LL) - static_cast<LPARAM>(i);
    ASSERT_EQ(CallThunk(Thunks[i], WM_USER + 3, ~WPARAM{0}, Big), static_cast<LRESULT>(i) * 1000);
    ASSERT_EQ(Objects[i].Got.size(), 1u);
    const TWindowMessage& m = Objects[i].Got[0];
    EXPECT_EQ(m.Msg, WM_USER + 3);
    EXPECT_EQ(m.WParam, -1);
    EXPECT_EQ(m.LParam, Big);
    EXPECT_EQ(m.Result, 0);  // as the method found it
  }
  for (void* t : Thunks) FreeWindowThunk(t);
  EXPECT_EQ(ThunksInUse, 0);
}

TEST(util_window, MessagesAfterCreationReachTheMethodWithItsResult) {
  Receiver r;
  r.SetResult = true;
  r.Answer = 77;
  const HWND Wnd = AllocateUtilWindow(r.Method());
  ASSERT_NE(Wnd, 0u);
  EXPECT_EQ(ThunksInUse, 1);
  EXPECT_TRUE(r.Got.empty());  // creation messages went to the default procedure
  EXPECT_EQ(GetWindowLongA(Wnd, GWL_EXSTYLE), static_cast<LONG_PTR>(WS_EX_TOOLWINDOW));
  EXPECT_EQ(GetWindowLongA(Wnd, GWL_STYLE), static_cast<LONG_PTR>(WS_POPUP));
  EXPECT_FALSE(IsWindowVisible(Wnd));

  EXPECT_EQ(SendMessageA(Wnd, WM_USER + 1, 5, -6), 77);
  r.SetResult = false;
  PostMessageA(Wnd, WM_USER + 2, 7, 8);
  MSG m{};
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1);
  EXPECT_EQ(DispatchMessageA(&m), 0);  // a method that leaves Result alone answers 0

  // Sent from another thread, the method still runs here, while this thread
  // looks at its queue.
  std::thread Sender([&] { EXPECT_EQ(SendMessageA(Wnd, WM_USER + 4, 0, 0), 0); });
  while (r.Got.size() < 3) {
    MSG n{};
    if (!PeekMessageA(&n, 0, 0, 0, PM_REMOVE) && r.Got.size() < 3) WaitMessage();
  }
  Sender.join();
  EXPECT_EQ(r.Threads.back(), GetCurrentThreadId());

  DeallocateUtilWindow(Wnd);
  EXPECT_FALSE(IsWindow(Wnd));
  EXPECT_EQ(ThunksInUse, 0);
  EXPECT_EQ(r.Messages(), (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 4, WM_DESTROY, WM_NCDESTROY}));
  ASSERT_GE(r.Got.size(), 2u);
  EXPECT_EQ(r.Got[0].WParam, 5);
  EXPECT_EQ(r.Got[0].LParam, -6);
}

TEST(util_window, UnsetMethodKeepsTheDefaultProcedureAndBindsNothing) {
  Receiver Keep;
  void* Held = MakeWindowThunk(Keep.Method());  // keeps the page so the free list can be compared
  BYTE* ListBefore = ThunkFreeList;
  const HWND Wnd = AllocateUtilWindow(TWindowMethod{nullptr, &Keep});
  ASSERT_NE(Wnd, 0u);
  EXPECT_EQ(GetWindowLongA(Wnd, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&DefWindowProcA));
  EXPECT_EQ(ThunksInUse, 1);
  DeallocateUtilWindow(Wnd);
  EXPECT_FALSE(IsWindow(Wnd));
  EXPECT_EQ(ThunksInUse, 1);
  EXPECT_EQ(ThunkFreeList, ListBefore);
  FreeWindowThunk(Held);
}

LRESULT OtherProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) { return DefWindowProcA(Wnd, Msg, W, L); }

TEST(util_window, AnExistingClassIsReusedOrReplaced) {
  const HINSTANCE Instance = GetModuleHandleA(nullptr);
  WNDCLASSA Mine{};
  Mine.style = 5;
  Mine.lpfnWndProc = OtherProc;
  Mine.hInstance = Instance;
  Mine.lpszClassName = "AXUtilWindow";
  UnregisterClassA("AXUtilWindow", Instance);  // left by an earlier test in this process
  ASSERT_NE(RegisterClassA(&Mine), 0);
  Receiver r;
  HWND Wnd = AllocateUtilWindow(r.Method());
  WNDCLASSA Now{};
  ASSERT_TRUE(GetClassInfoA(Instance, "AXUtilWindow", &Now));
  EXPECT_EQ(Now.lpfnWndProc, &DefWindowProcA);  // replaced
  EXPECT_EQ(Now.style, 0u);
  DeallocateUtilWindow(Wnd);

  // One with the default procedure is used as it stands.
  ASSERT_TRUE(UnregisterClassA("AXUtilWindow", Instance));
  Mine.lpfnWndProc = DefWindowProcA;
  ASSERT_NE(RegisterClassA(&Mine), 0);
  Wnd = AllocateUtilWindow(r.Method());
  ASSERT_TRUE(GetClassInfoA(Instance, "AXUtilWindow", &Now));
  EXPECT_EQ(Now.style, 5u);
  SendMessageA(Wnd, WM_USER, 0, 0);
  EXPECT_EQ(r.Messages().back(), WM_USER);
  DeallocateUtilWindow(Wnd);
  EXPECT_EQ(ThunksInUse, 0);
}

// Refuses creation; while a window of it lives the class cannot be replaced.
LRESULT RefusingProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  static bool Refuse = false;
  if (Msg == WM_USER + 99) Refuse = true;
  if (Msg == WM_NCCREATE && Refuse) return 0;
  return DefWindowProcA(Wnd, Msg, W, L);
}

TEST(util_window, AWindowThatCannotBeMadeStillCountsItsThunk) {
  const HINSTANCE Instance = GetModuleHandleA(nullptr);
  WNDCLASSA Refusing{};
  Refusing.lpfnWndProc = RefusingProc;
  Refusing.hInstance = Instance;
  Refusing.lpszClassName = "AXUtilWindow";
  UnregisterClassA("AXUtilWindow", Instance);  // left by an earlier test in this process
  ASSERT_NE(RegisterClassA(&Refusing), 0);
  const HWND Blocker = CreateWindowExA(0, "AXUtilWindow", "", 0, 0, 0, 0, 0, 0, 0, Instance, nullptr);
  ASSERT_NE(Blocker, 0u);
  SendMessageA(Blocker, WM_USER + 99, 0, 0);
  Receiver r;
  const HWND Wnd = AllocateUtilWindow(r.Method());
  EXPECT_EQ(Wnd, 0u);
  EXPECT_EQ(ThunksInUse, 1);  // bound although there is no window
  DeallocateUtilWindow(Wnd);
  EXPECT_EQ(ThunksInUse, 0);
  DestroyWindow(Blocker);
  UnregisterClassA("AXUtilWindow", Instance);
}

}  // namespace
