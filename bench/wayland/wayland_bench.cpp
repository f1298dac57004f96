// The real program in a headless sway, typing into wev: plain text from the
// serial port (a pseudo-terminal) against `wtype` with the same text, in
// turns; byte-to-key latency; and what it costs while idle (CPU, wakeups,
// memory). The window is seen through wev's log, read every few
// milliseconds, which bounds the resolution of the timings.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "bench/proc_stats/proc_stats.h"
#include "bench/shared_fixture/shared_fixture.h"
#include "tests/support/sway/sway_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// Context switches of every thread of Pid: each is a wake-up or a preemption.
unsigned long long Switches(pid_t Pid) {
  unsigned long long Sum = 0;
  for (const auto& [Tid, Task] : SampleTasks(Pid)) Sum += Task.Switches;
  return Sum;
}

struct Bench {
  SwaySession Session;
  WevRecorder Wev{Session};
  PseudoTerminal Port;
  std::string Home = MakeTestDir();
  pid_t Driver = -1;

  Bench() {
    auto Env = Session.Env();
    Env["SERLIB_COM1"] = Port.SlaveName();
    Env["HOME"] = Home;
    Env["XDG_CONFIG_HOME"] = Home + "/config";
    Env["NO_AT_BRIDGE"] = "1";
    Driver = StartProcess(QUORVANE_PATH, {}, Env, Home + "/quorvane.log");
    if (!WaitFor([&] { return ReadWholeFile(Home + "/quorvane.log").find("typing keys through") != std::string::npos; },
                 std::chrono::seconds(20)))
      throw std::runtime_error("the driver did not start: " + ReadWholeFile(Home + "/quorvane.log"));
  }
  ~Bench() {
    StopProcess(Driver);
    std::filesystem::remove_all(Home);
  }
  // Waits until what wev has been typed since Mark ends with Text; the time
  // it was seen.
  std::optional<Clock::time_point> WaitTyped(std::size_t Mark, const std::string& Text) {
    Clock::time_point Seen{};
    bool Ok = WaitFor(
        [&] {
          std::vector<KeyRecord> All = Wev.Events();
          if (All.size() < Mark) return false;
          std::string Typed = TypedText(std::vector<KeyRecord>(All.begin() + static_cast<std::ptrdiff_t>(Mark), All.end()));
          if (Typed.size() < Text.size()) return false;
          Seen = Clock::now();
          return true;
        },
        std::chrono::seconds(60));
    if (!Ok) return std::nullopt;
    return Seen;
  }
  std::string TypedSince(std::size_t Mark) {
    std::vector<KeyRecord> All = Wev.Events();
    return TypedText(std::vector<KeyRecord>(All.begin() + static_cast<std::ptrdiff_t>(Mark), All.end()));
  }
};

Bench* Shared(benchmark::State& State) { return SharedFixture<Bench>(State, "Wayland session"); }

// Wall time from the first byte on the wire (or wtype's start) until the
// whole text is in the window; the two take turns, the figures are medians.
void TypingThroughput(benchmark::State& State) {
  Bench* B = Shared(State);
  if (!B) return;
  const std::string Text = PlainText(static_cast<std::size_t>(State.range(0)));
  std::vector<double> Driver, Wtype;
  int WtypeExact = 1;
  for (auto _ : State) {
    std::size_t Mark = B->Wev.Events().size();
    auto Start = Clock::now();
    B->Port.Write(Text);
    auto Got = B->WaitTyped(Mark, Text);
    if (!Got || B->TypedSince(Mark) != Text) return State.SkipWithError("the driver did not type the text exactly");
    Driver.push_back(Seconds(*Got - Start));

    Mark = B->Wev.Events().size();
    Start = Clock::now();
    // wtype's default is no delay between keys (this wtype refuses "-s 0"
    // as an invalid sleep time).
    pid_t W = StartProcess("wtype", {Text}, B->Session.Env());
    // wtype can lose its first key to its own fresh keymap: wait for all but
    // it, and count whether it came.
    Got = B->WaitTyped(Mark, Text.substr(1));
    WaitExit(W, std::chrono::seconds(30));
    if (!Got) return State.SkipWithError("wtype did not type the text");
    if (B->TypedSince(Mark) != Text) WtypeExact = 0;
    Wtype.push_back(Seconds(*Got - Start));
    State.SetIterationTime(Driver.back());
  }
  std::sort(Driver.begin(), Driver.end());
  std::sort(Wtype.begin(), Wtype.end());
  double Chars = static_cast<double>(Text.size());
  double D = Driver[Driver.size() / 2], W = Wtype[Wtype.size() / 2];
  State.counters["quorvane_chars_per_s"] = Chars / D;
  State.counters["wtype_chars_per_s"] = Chars / W;
  State.counters["ratio"] = W / D;
  State.counters["wtype_exact"] = WtypeExact;
}

// One character at a time, each written once the one before has arrived.
void ByteToKeyLatency(benchmark::State& State) {
  Bench* B = Shared(State);
  if (!B) return;
  std::vector<double> Samples;
  for (auto _ : State) {
    std::string Char(1, static_cast<char>('a' + Samples.size() % 26));
    std::size_t Mark = B->Wev.Events().size();
    auto Start = Clock::now();
    B->Port.Write(Char);
    auto Got = B->WaitTyped(Mark, Char);
    if (!Got) return State.SkipWithError("a character was not typed");
    Samples.push_back(Seconds(*Got - Start));
    State.SetIterationTime(Samples.back());
  }
  std::sort(Samples.begin(), Samples.end());
  auto At = [&](double Q) { return Samples[std::min(Samples.size() - 1, static_cast<std::size_t>(Q * Samples.size()))]; };
  State.counters["p50_ms"] = At(0.50) * 1e3;
  State.counters["p99_ms"] = At(0.99) * 1e3;
}

// Ten seconds with no byte arriving.
void Idle(benchmark::State& State) {
  Bench* B = Shared(State);
  if (!B) return;
  for (auto _ : State) {
    unsigned long long Before = Switches(B->Driver);
    double Cpu = CpuSeconds(B->Driver);
    auto Start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double Wall = Seconds(Clock::now() - Start);
    unsigned long long After = Switches(B->Driver);
    State.SetIterationTime(Wall);
    State.counters["wakeups_per_s"] = static_cast<double>(After - Before) / Wall;
    State.counters["cpu_percent"] = 100.0 * (CpuSeconds(B->Driver) - Cpu) / Wall;
  }
  State.counters["rss_kB"] = static_cast<double>(ProcStatusKb(B->Driver, "VmRSS"));
}

}  // namespace

BENCHMARK(TypingThroughput)->Name("wayland_typing")->Arg(2000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ByteToKeyLatency)->Name("wayland_byte_to_key")->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(Idle)->Name("wayland_idle_10s")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
