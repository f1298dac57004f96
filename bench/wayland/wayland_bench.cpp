// The real program in a headless sway, typing into wev: plain text from the
// serial port (a pseudo-terminal) against `wtype` with the same text, in
// turns; the characters each layout lacks against plain text; byte-to-key
// latency; and what it costs while idle (CPU, wakeups, memory). The window is seen through wev's log, read every few
// milliseconds, which bounds the resolution of the timings.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "bench/proc_stats/proc_stats.h"
#include "bench/shared_fixture/shared_fixture.h"
#include "platform/desktop/keyboard/desktop_keysyms.h"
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

// Every printable Windows-1252 character that Layout types neither
// unshifted nor with Shift (what the driver types through keys it adds), as
// sent on the port (the sender's syntax characters braced) and as UTF-8.
struct Layoutless {
  std::vector<std::string> Sent;
  std::vector<std::string> Utf8;
};
Layoutless LayoutlessCharacters(const std::string& Layout) {
  xkb_context* Context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names Names{};
  Names.layout = Layout.c_str();
  xkb_keymap* Map = xkb_keymap_new_from_names(Context, &Names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::set<xkb_keysym_t> Typed;
  for (xkb_keycode_t Code = xkb_keymap_min_keycode(Map); Map && Code <= xkb_keymap_max_keycode(Map); ++Code)
    for (xkb_level_index_t L = 0; L < 2; ++L) {
      const xkb_keysym_t* Syms = nullptr;
      int N = xkb_keymap_key_get_syms_by_level(Map, Code, 0, L, &Syms);
      for (int i = 0; i < N; ++i) Typed.insert(Syms[i]);
    }
  Layoutless Out;
  for (unsigned Ch = 0x21; Ch <= 0xFF; ++Ch) {
    Keysym Syms[2];
    std::size_t N = CharKeysyms(static_cast<unsigned char>(Ch), Syms);
    if (Ch == 0x7F || N == 0 || Typed.count(Syms[0]) || (N > 1 && Typed.count(Syms[1]))) continue;
    std::string C(1, static_cast<char>(Ch));
    if (Ch == '{') Out.Sent.push_back("{{}");
    else if (Ch == '}') Out.Sent.push_back("{}}");
    else if (std::string("+^%()~").find(static_cast<char>(Ch)) != std::string::npos) Out.Sent.push_back("{" + C + "}");
    else Out.Sent.push_back(C);
    char Buf[8] = {};
    xkb_keysym_to_utf8(Syms[N - 1], Buf, sizeof Buf);
    Out.Utf8.emplace_back(Buf);
  }
  if (Map) xkb_keymap_unref(Map);
  xkb_context_unref(Context);
  return Out;
}

// Counts the lines naming F12 in wev's log as it grows, reading only what is new.
class MarkCounter {
 public:
  explicit MarkCounter(std::string Path) : Path(std::move(Path)) {}
  int Count() {
    int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return Marks;
    lseek(Fd, Offset, SEEK_SET);
    char Buf[1 << 16];
    for (ssize_t N; (N = read(Fd, Buf, sizeof Buf)) > 0;) {
      Offset += N;
      Tail.append(Buf, static_cast<std::size_t>(N));
      for (std::size_t At; (At = Tail.find("sym: F12 ")) != std::string::npos; Tail.erase(0, At + 9)) ++Marks;
      // Keeps what could be the start of a mark cut by the read.
      if (Tail.size() > 16) Tail.erase(0, Tail.size() - 16);
    }
    close(Fd);
    return Marks;
  }

 private:
  std::string Path, Tail;
  off_t Offset = 0;
  int Marks = 0;
};

// A fresh driver under each layout: its first scan is Chars characters that
// the layout lacks, all of them cycled; then as many characters of plain
// text. From the first byte on the wire until the window has the F12 that
// ends each scan; every character is checked.
void LayoutlessTyping(benchmark::State& State) {
  static const char* Layouts[] = {"us", "fr", "de"};
  const std::string Layout = Layouts[State.range(0)];
  const std::size_t Chars = static_cast<std::size_t>(State.range(1));
  Layoutless Set = LayoutlessCharacters(Layout);
  std::string Unusual, UnusualUtf8;
  for (std::size_t i = 0; i < Chars; ++i) {
    Unusual += Set.Sent[i % Set.Sent.size()];
    UnusualUtf8 += Set.Utf8[i % Set.Utf8.size()];
  }
  const std::string Plain = PlainText(Chars);
  for (auto _ : State) {
    SwaySession Session;
    Session.SetLayout(Layout);
    // The layout's own keymap is the last logged now; the harness logs in
    // order.
    const std::size_t From = Session.KeymapsSent() - 1;
    WevRecorder Wev(Session);
    PseudoTerminal Port;
    std::string Home = MakeTestDir();
    auto Env = Session.Env();
    Env["SERLIB_COM1"] = Port.SlaveName();
    Env["HOME"] = Home;
    Env["XDG_CONFIG_HOME"] = Home + "/config";
    Env["NO_AT_BRIDGE"] = "1";
    pid_t Driver = StartProcess(QUORVANE_PATH, {}, Env, Home + "/quorvane.log");
    struct End {
      pid_t Pid;
      std::string Home;
      ~End() {
        StopProcess(Pid);
        std::filesystem::remove_all(Home);
      }
    } Ending{Driver, Home};
    if (!WaitFor([&] { return ReadWholeFile(Home + "/quorvane.log").find("typing keys through") != std::string::npos; },
                 std::chrono::seconds(20)))
      return State.SkipWithError("the driver did not start");
    MarkCounter Marks(Wev.LogFile());
    double Times[2];
    const std::string* Texts[2] = {&Unusual, &Plain};
    // Keymaps the driver's keyboard had the seat send, from start-up to the
    // end of the first scan: distinct keymaps other than the layout's own
    // (the seat may send one again, and the harness log it late), each one
    // compiled by the compositor and every window.
    std::size_t DriverKeymaps = 0;
    for (int t = 0; t < 2; ++t) {
      if (t == 1) {
        std::vector<std::string> Keymaps = Session.Keymaps();
        DriverKeymaps = std::set<std::string>(Keymaps.begin() + static_cast<std::ptrdiff_t>(From), Keymaps.end()).size() - 1;
      }
      auto Start = Clock::now();
      Port.Write(*Texts[t] + "{F12}");
      // Its press and its release each name F12.
      if (!WaitFor([&] { return Marks.Count() >= 2 * (t + 1); }, std::chrono::minutes(5)))
        return State.SkipWithError("a scan did not end");
      Times[t] = Seconds(Clock::now() - Start);
    }
    std::vector<KeyRecord> Events = Wev.Events();
    std::erase_if(Events, [](const KeyRecord& E) { return E.Keysym == "F12"; });
    if (std::string Got = TypedText(Events); Got != UnusualUtf8 + Plain) {
      std::size_t At = 0;
      std::string Want = UnusualUtf8 + Plain;
      while (At < Got.size() && At < Want.size() && Got[At] == Want[At]) ++At;
      std::fprintf(stderr, "%s: differs at byte %zu of %zu (got %zu): got \"%s\", expected \"%s\"\n", Layout.c_str(), At,
                   Want.size(), Got.size(), Got.substr(At > 20 ? At - 20 : 0, 60).c_str(),
                   Want.substr(At > 20 ? At - 20 : 0, 60).c_str());
      return State.SkipWithError("the text was not typed exactly");
    }
    State.SetIterationTime(Times[0]);
    State.counters["layoutless_chars_per_s"] = static_cast<double>(Chars) / Times[0];
    State.counters["plain_chars_per_s"] = static_cast<double>(Chars) / Times[1];
    State.counters["ratio"] = Times[1] / Times[0];
    State.counters["distinct"] = static_cast<double>(Set.Sent.size());
    State.counters["driver_keymaps"] = static_cast<double>(DriverKeymaps);
  }
}

}  // namespace

BENCHMARK(LayoutlessTyping)
    ->Name("wayland_layoutless_typing")
    ->ArgNames({"layout", "chars"})
    ->ArgsProduct({{0, 1, 2}, {20000}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(TypingThroughput)->Name("wayland_typing")->Arg(2000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ByteToKeyLatency)->Name("wayland_byte_to_key")->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(Idle)->Name("wayland_idle_10s")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
