// The reader with the real libserlib.so on a pseudo-terminal, typing into the
// headless keyboard recorder: its processor time while nothing arrives, and
// the time from a byte written to the master to its key events. The latency
// includes the inter-character gap that ends each burst (20 ms at 9600 baud).
#include <benchmark/benchmark.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
