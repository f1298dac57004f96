#include "platform/thread/thread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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

// Counts passes of a busy loop until terminated, with a safe point at the
// head of each pass; Work, when set, runs each pass, and Away inside a TAway
// stretch.
class TCounter : public TThread {
 public:
  std::atomic<long> Passes{0};
  std::function<void()> Work, Away;
  ~TCounter() override {
    Terminate();
    if (Suspended()) Resume();
    WaitFor();
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      SafePoint();
      if (Work) Work();
      if (Away) {
        TAway Stretch(*this);
        Away();
      }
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

TEST(thread_test, a_held_thread_holds_nothing_the_suspending_one_needs) {
  // The thread allocates and takes a lock the suspending thread also takes
  // while the other is held; a thread stopped anywhere could be stopped
  // holding either.
  std::mutex Shared;
  TCounter T;
  T.Work = [&] {
    std::lock_guard G(Shared);
    auto P = std::make_unique<std::vector<int>>(64);
  };
  T.Away = [] { poll(nullptr, 0, 0); };
  T.Resume();
  for (int Round = 0; Round < 500; ++Round) {
    T.Suspend();
    long Held = T.Passes.load();
    {
      std::lock_guard G(Shared);
      auto P = std::make_unique<std::vector<int>>(64);
    }
    ASSERT_EQ(T.Passes.load(), Held);
    T.Resume();
  }
  long Now = T.Passes.load();
  EXPECT_TRUE(WaitFor([&] { return T.Passes.load() > Now; }));
  T.Terminate();
}

TEST(thread_test, suspend_does_not_wait_for_a_stretch_away_and_holds_the_thread_at_its_end) {
  // Away blocks until the test lets it go, as a wait for the port or for
  // another thread's message box would.
  std::mutex Gate;
  Gate.lock();
  std::atomic<bool> InAway{false};
  TCounter T;
  T.Away = [&] {
    InAway = true;
    Gate.lock();
    Gate.unlock();
    InAway = false;
  };
  T.Resume();
  ASSERT_TRUE(WaitFor([&] { return InAway.load(); }));
  T.Suspend();  // returns although the thread is still inside the stretch
  EXPECT_TRUE(InAway.load());
  long Held = T.Passes.load();
  Gate.unlock();
  ASSERT_TRUE(WaitFor([&] { return !InAway.load(); }));
  ExpectFrozen(T);  // left the stretch's call, parked at its end
  EXPECT_EQ(T.Passes.load(), Held);
  T.Away = nullptr;
  T.Resume();
  EXPECT_TRUE(WaitFor([&] { return T.Passes.load() > Held; }));
  T.Terminate();
}

// Suspends itself from inside its body, as the first thing it does.
class TSelfSuspending : public TThread {
 public:
  std::atomic<int> Stage{0};
  ~TSelfSuspending() override { WaitFor(); }

 protected:
  void Execute() override {
    Stage = 1;
    Suspend();
    Stage = 2;
  }
};

TEST(thread_test, a_thread_that_suspends_itself_waits_for_a_resume) {
  TSelfSuspending T;
  T.Resume();
  ASSERT_TRUE(WaitFor([&] { return T.Stage.load() == 1 && T.Suspended(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(T.Stage.load(), 1);
  T.Resume();
  EXPECT_TRUE(WaitFor([&] { return T.Stage.load() == 2; }));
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
