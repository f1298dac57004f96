// Figures of the message core: post-and-take on one thread, a send to a
// plain window and to a utility window (through its thunk), a send across
// threads, and the CPU a thread uses while it sleeps in GetMessageA.
#include <benchmark/benchmark.h>
#include <time.h>

#include <future>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/messages/messages.h"
#include "tray/winutils.h"

namespace {

LRESULT CountingProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_USER) return static_cast<LRESULT>(WParam + 1);
  return DefWindowProcA(Wnd, Msg, WParam, LParam);
}

HWND MakePlainWindow() {
  WNDCLASSA c{};
  c.lpfnWndProc = CountingProc;
  c.lpszClassName = "QuorvaneBench";
  RegisterClassA(&c);
  return CreateWindowExA(0, "QuorvaneBench", "", WS_POPUP, 0, 0, 0, 0, 0, 0, 0, nullptr);
}

struct Counter {
  void WndProc(TWindowMessage& Message) { Message.Result = Message.WParam + 1; }
};

void PostAndGetSameThread(benchmark::State& State) {
  MSG m;
  for (auto _ : State) {
    PostMessageA(0, WM_USER, 1, 2);
    GetMessageA(&m, 0, 0, 0);
    benchmark::DoNotOptimize(m);
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(PostAndGetSameThread);

void SendToPlainWindow(benchmark::State& State) {
  const HWND w = MakePlainWindow();
  for (auto _ : State) benchmark::DoNotOptimize(SendMessageA(w, WM_USER, 1, 0));
  DestroyWindow(w);
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(SendToPlainWindow);

void SendToUtilWindow(benchmark::State& State) {
  Counter Target;
  const HWND w = AllocateUtilWindow(TWindowMethod::Bind<&Counter::WndProc>(&Target));
  for (auto _ : State) benchmark::DoNotOptimize(SendMessageA(w, WM_USER, 1, 0));
  DeallocateUtilWindow(w);
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(SendToUtilWindow);

// Round trip: the owner thread sleeps in GetMessageA and answers the send.
void SendAcrossThreads(benchmark::State& State) {
  std::promise<std::pair<HWND, DWORD>> Ready;
  std::thread Owner([&] {
    const HWND w = MakePlainWindow();
    Ready.set_value({w, GetCurrentThreadId()});
    MSG m;
    while (GetMessageA(&m, 0, 0, 0) > 0) DispatchMessageA(&m);
    DestroyWindow(w);
  });
  const auto [w, Id] = Ready.get_future().get();
  for (auto _ : State) benchmark::DoNotOptimize(SendMessageA(w, WM_USER, 1, 0));
  PostThreadMessageA(Id, WM_QUIT, 0, 0);
  Owner.join();
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(SendAcrossThreads)->UseRealTime();

// CPU time a thread spends in GetMessageA while nothing arrives for 2 s.
void IdleGetMessageCpu(benchmark::State& State) {
  for (auto _ : State) {
    std::promise<DWORD> Started;
    double CpuMicroseconds = 0;
    std::thread Waiter([&] {
      MSG m;
      PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE);  // makes the queue
      Started.set_value(GetCurrentThreadId());
      timespec Before{}, After{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Before);
      GetMessageA(&m, 0, 0, 0);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &After);
      CpuMicroseconds = (After.tv_sec - Before.tv_sec) * 1e6 + (After.tv_nsec - Before.tv_nsec) / 1e3;
    });
    const DWORD Id = Started.get_future().get();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    PostThreadMessageA(Id, WM_QUIT, 0, 0);
    Waiter.join();
    State.counters["idle_cpu_us_per_2s"] = CpuMicroseconds;
  }
}
BENCHMARK(IdleGetMessageCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
