#include "platform/thread/thread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Bounded wait on a condition; false when it did not come in time.
bool WaitFor(const std::function<bool()>& Condition, int TimeoutMs = 5000) {
  auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Counts passes of a busy loop until terminated; Work, when set, runs each pass.
class TCounter : public TThread {
 public:
  std::atomic<long> Passes{0};
  std::function<void()> Work;
  ~TCounter() override {
    Terminate();
    if (Suspended()) Resume();
    WaitFor();
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      if (Work) Work();
      Passes.fetch_add(1, std::memory_order_relaxed);
    }
  }
};

// The counter must not move while the thread is held: any pass after
// Suspend returned shows a suspend that came back too early.
void ExpectFrozen(TCounter& T) {
  long Before = T.Passes.load();
  auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
  while (std::chrono::steady_clock::now() < Until) ASSERT_EQ(T.Passes.load(), Before);
}

TEST(thread_test, created_suspended_and_started_by_resume) {
  TCounter T;
  EXPECT_TRUE(T.Suspended());
  EXPECT_EQ(T.Passes.load(), 0);
  T.Resume();
  EXPECT_FALSE(T.Suspended());
  EXPECT_TRUE(WaitFor([&] { return T.Passes.load() > 0; }));
  T.Terminate();
}

TEST(thread_test, suspend_returns_only_once_stopped_and_counts) {
  TCounter T;
  T.Resume();
  ASSERT_TRUE(WaitFor([&] { return T.Passes.load() > 0; }));
  T.Suspend();
  EXPECT_TRUE(T.Suspended());
  ExpectFrozen(T);
  T.Suspend();  // count 2
  T.Resume();   // count 1: still held
  EXPECT_TRUE(T.Suspended());
  ExpectFrozen(T);
  T.Resume();
  EXPECT_FALSE(T.Suspended());
  long Now = T.Passes.load();
  EXPECT_TRUE(WaitFor([&] { return T.Passes.load() > Now; }));
  T.Terminate();
}

TEST(thread_test, suspend_stops_a_thread_inside_system_calls_and_malloc) {
  // Blocking calls see EINTR or restart; allocation may be interrupted while
  // it holds the allocator's lock, which the main thread must then not need
  // until the resume (nothing here allocates in between).
  TCounter T;
  T.Work = [] {
    poll(nullptr, 0, 1);
    auto P = std::make_unique<std::vector<int>>(64);
  };
  T.Resume();
  for (int Round = 0; Round < 200; ++Round) {
    T.Suspend();
    long Held = T.Passes.load();
    ASSERT_EQ(T.Passes.load(), Held);
    T.Resume();
  }
  long Now = T.Passes.load();
  EXPECT_TRUE(WaitFor([&] { return T.Passes.load() > Now; }));
  T.Terminate();
}

// Reports its own release so tests can see FreeOnTerminate at work.
class TSelfFreeing : public TThread {
 public:
  std::function<void()> Body;
  std::atomic<bool>* Released;
  ~TSelfFreeing() override { Released->store(true); }

 protected:
  void Execute() override { Body(); }
};

TEST(thread_test, free_on_terminate_releases_after_return_or_exception) {
  for (bool Throws : {false, true}) {
    SCOPED_TRACE(Throws ? "exception" : "return");
    std::atomic<bool> Released{false};
    auto* T = new TSelfFreeing;
    T->Released = &Released;
    T->Body = [Throws] {
      if (Throws) throw std::runtime_error("escapes the body");
    };
    T->FreeOnTerminate = true;
    T->Resume();
    EXPECT_TRUE(WaitFor([&] { return Released.load(); }));
  }
}

TEST(thread_test, suspend_after_the_end_does_nothing) {
  TCounter T;
  T.Terminate();
  T.Resume();
  ASSERT_TRUE(WaitFor([&] { return T.Finished(); }));
  T.Suspend();  // must not wait for a thread that is gone
  T.Resume();
  EXPECT_TRUE(T.Finished());
}

TEST(thread_test, destroying_a_running_or_held_thread_ends_it) {
  auto Running = std::make_unique<TCounter>();
  Running->Resume();
  auto Held = std::make_unique<TCounter>();
  Held->Resume();
  Held->Suspend();
  Running.reset();
  Held.reset();
  auto NeverStarted = std::make_unique<TCounter>();
  NeverStarted.reset();
}

TEST(thread_test, sleep_and_tick_count) {
  Sleep(0);  // yields and returns
  DWORD Start = GetTickCount();
  Sleep(30);
  EXPECT_GE(DWORD(GetTickCount() - Start), 30u);
}

}  // namespace
