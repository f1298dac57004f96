// The reader with the real libserlib.so on a pseudo-terminal, typing into the
// headless keyboard recorder: its processor time while nothing arrives, and
// the time from a byte written to the master to its key events. The latency
// includes the inter-character gap that ends each burst (20 ms at 9600 baud).
// And the reader waiting for a device that is not plugged in: its wake-ups
// per second, and the time from the device's link appearing to its first
// byte typed.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/proc_stats/proc_stats.h"
#include "keys/keysend.h"
#include "serial/reader.h"
#include "serial/serlib_import.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex Lock;
std::condition_variable Typed;
int TypedCount = 0;

bool TimedSendKeys(const char* Text, bool Wait) {
  bool Result = SendKeys(Text, Wait);
  std::lock_guard G(Lock);
  ++TypedCount;
  Typed.notify_all();
  return Result;
}

double ProcessCpuSeconds() {
  timespec T;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
}

// A running reader on a fresh pseudo-terminal; stopped when it goes.
struct TReaderOnPty {
  int Master = -1;
  TReaderOnPty() {
    LoadSerlib();
    ReaderCalls.SendKeys = TimedSendKeys;
    int Slave;
    if (openpty(&Master, &Slave, nullptr, nullptr, nullptr) != 0) std::abort();
    termios Attr;
    tcgetattr(Slave, &Attr);
    cfmakeraw(&Attr);
    tcsetattr(Slave, TCSANOW, &Attr);
    setenv("SERLIB_COM1", ttyname(Slave), 1);
    close(Slave);
    CreateReaderThread();
    ReaderSetParams({});
    // The first byte tells that the port is open and the reader polling.
    Type('x');
  }
  ~TReaderOnPty() {
    StopReaderThread();
    WaitReaderThreadEnded(5000);
    close(Master);
    RestoreReaderCalls();
  }
  // Writes one byte and waits until its burst has been typed.
  Clock::duration Type(char C) {
    std::unique_lock G(Lock);
    int Before = TypedCount;
    auto Start = Clock::now();
    if (write(Master, &C, 1) != 1) std::abort();
    Typed.wait_for(G, std::chrono::seconds(5), [&] { return TypedCount > Before; });
    return Clock::now() - Start;
  }
};

void ReaderIdleCpu(benchmark::State& State) {
  TReaderOnPty Reader;
  double Percent = 0;
  for (auto _ : State) {
    double Cpu = ProcessCpuSeconds();
    auto Start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double Wall = std::chrono::duration<double>(Clock::now() - Start).count();
    Percent = 100 * (ProcessCpuSeconds() - Cpu) / Wall;
  }
  State.counters["idle_cpu_pct"] = Percent;
  State.counters["target_pct"] = 2;
}
BENCHMARK(ReaderIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReaderByteToKeyLatency(benchmark::State& State) {
  TReaderOnPty Reader;
  std::vector<double> Ms;
  for (auto _ : State) {
    for (int I = 0; I < 100; ++I)
      Ms.push_back(std::chrono::duration<double, std::milli>(Reader.Type(char('a' + I % 26))).count());
  }
  std::sort(Ms.begin(), Ms.end());
  State.counters["median_ms"] = Ms[Ms.size() / 2];
  State.counters["p99_ms"] = Ms[std::min(Ms.size() - 1, Ms.size() * 99 / 100)];
}
BENCHMARK(ReaderByteToKeyLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reader started on COM1 whose device (a link, as /dev/serial/by-id
// has) is not there: wake-ups of the reader thread and of the whole process
// over 10 s of waiting, then the link appears and a byte is written at the
// same moment.
void ReaderWaitingForDevice(benchmark::State& State) {
  LoadSerlib();
  ReaderCalls.SendKeys = TimedSendKeys;
  const auto Dir = std::filesystem::temp_directory_path() / ("reader_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(Dir);
  const auto Link = Dir / "usb-reader";
  setenv("SERLIB_COM1", Link.c_str(), 1);
  SetReaderQuietWhenMissing(true);
  CreateReaderThread();
  ReaderSetParams({});
  double ReaderRate = 0, ProcessRate = 0, PlugMs = 0;
  for (auto _ : State) {
    std::this_thread::sleep_for(std::chrono::seconds(1));  // settled in its wait
    auto Before = SampleTasks(getpid());
    auto Start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    auto After = SampleTasks(getpid());
    const double Wall = std::chrono::duration<double>(Clock::now() - Start).count();
    double Reader = 0, All = 0;
    for (const auto& [Tid, Now] : After) {
      auto Then = Before.find(Tid);
      const double Switches =
          double(Now.Switches - (Then == Before.end() ? 0 : Then->second.Switches));
      All += Switches;
      if (Now.Name == "reader") Reader += Switches;
    }
    ReaderRate = Reader / Wall;
    ProcessRate = All / Wall;

    int Master, Slave;
    if (openpty(&Master, &Slave, nullptr, nullptr, nullptr) != 0) std::abort();
    termios Attr;
    tcgetattr(Slave, &Attr);
    cfmakeraw(&Attr);
    tcsetattr(Slave, TCSANOW, &Attr);
    std::filesystem::create_symlink(ttyname(Slave), Link);
    close(Slave);
    std::unique_lock G(Lock);
    const int Typed0 = TypedCount;
    const auto Plugged = Clock::now();
    if (write(Master, "p", 1) != 1) std::abort();
    Typed.wait_for(G, std::chrono::seconds(10), [&] { return TypedCount > Typed0; });
    PlugMs = std::chrono::duration<double, std::milli>(Clock::now() - Plugged).count();
    G.unlock();
    StopReaderThread();
    WaitReaderThreadEnded(5000);
    close(Master);
  }
  State.counters["reader_wakeups_per_s"] = ReaderRate;
  State.counters["process_wakeups_per_s"] = ProcessRate;
  State.counters["plug_to_key_ms"] = PlugMs;
  SetReaderQuietWhenMissing(false);
  RestoreReaderCalls();
  unsetenv("SERLIB_COM1");
  std::filesystem::remove_all(Dir);
}
BENCHMARK(ReaderWaitingForDevice)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
