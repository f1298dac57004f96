// The real program on a private Xvfb with a tray (trayer) and the
// quorvane-keyrec window: time from start to the icon in the tray, idle CPU
// and resident memory of the running driver, resident memory just after the
// start with a fresh tray and with none, wake-ups per thread over a minute
// of idling, typing throughput from its serial port into the window side by
// side with `xdotool type --delay 0`, and the latency from a byte written on
// the port to its key event.
// Timings are reported, never judged.
#include <benchmark/benchmark.h>
// After benchmark: Xlib's macros clash with names in it.
#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/proc_stats/proc_stats.h"
#include "bench/shared_fixture/shared_fixture.h"
#include "tests/support/keyrec/keyrec_stream.h"
#include "tests/support/x11/gui_session.h"
#include "tests/support/x11/x11_harness.h"
#include "tools/keyrec/latin1.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string Tip = "Quorvane - Driver para leitores seriais";

// The letters from À to ÿ (and × ÷) that Layout has on no key's first two
// levels, in order: what the driver must type through spare key codes.
std::string LayoutLessText(const std::string& Layout, std::size_t Length) {
  std::string OnLayout;
  if (Layout == "fr") OnLayout = "\xE0\xE7\xE8\xE9\xF9";              // à ç è é ù
  if (Layout == "de") OnLayout = "\xC4\xD6\xDC\xDF\xE4\xF6\xFC";      // Ä Ö Ü ß ä ö ü
  std::string Set;
  for (int C = 0xC0; C <= 0xFF; ++C)
    if (OnLayout.find(static_cast<char>(C)) == std::string::npos) Set += static_cast<char>(C);
  std::string Out;
  for (std::size_t i = 0; i < Length; ++i) Out += Set[i % Set.size()];
  return Out;
}

// Key codes of the server's map that carry any of the Latin-1 characters of
// Text (their keysyms equal their codes) beyond what Layout itself has.
int CodesCarrying(const std::string& Display, const std::string& Text) {
  ::Display* Dpy = XOpenDisplay(Display.c_str());
  if (!Dpy) return -1;
  int Min, Max, PerCode;
  XDisplayKeycodes(Dpy, &Min, &Max);
  KeySym* Map = XGetKeyboardMapping(Dpy, static_cast<KeyCode>(Min), Max - Min + 1, &PerCode);
  int Found = 0;
  for (int Code = 0; Code <= Max - Min; ++Code)
    for (int i = 0; i < PerCode; ++i) {
      KeySym S = Map[Code * PerCode + i];
      if (S >= 0xC0 && S <= 0xFF && Text.find(static_cast<char>(S)) != std::string::npos) {
        ++Found;
        break;
      }
    }
  XFree(Map);
  XCloseDisplay(Dpy);
  return Found;
}

// Xvfb with trayer, the key recorder window, and one driver at a time on a
// pseudo-terminal, with a fresh per-user store.
class Bench {
 public:
  Bench() {
    Gui.StartTray();
    Gui.Run({"setxkbmap", "us"});
    UseRecorder(false);
    std::filesystem::create_directories(Gui.Dir() + "/config");
  }

  // The recording window: the toolkit-like one, or with Plain a plain Xlib
  // client (XRefreshKeyboardMapping and XLookupString).
  void UseRecorder(bool Plain) {
    if (Rec && Plain == PlainRecorder) return;
    Rec.reset();
    PlainRecorder = Plain;
    Rec = std::make_unique<KeyrecStream>(
        Gui.Display(), KEYREC_PATH,
        [this](const KeyrecEvent& E) {
          if (E.Press && !E.Text.empty()) Typed.push_back({E.Text, E.When});
        },
        Plain ? std::vector<std::string>{"-x"} : std::vector<std::string>{});
  }

  // Starts a new driver (ending the one before) and waits until its icon is
  // in the tray and it holds its port; returns the time that took to the
  // icon, or nullopt.
  std::optional<Clock::duration> StartDriver(std::map<std::string, std::string> Env = {}) {
    StopDriver();
    Env["SERLIB_COM1"] = Port.SlaveName();
    Env["HOME"] = Gui.Dir();
    Env["XDG_CONFIG_HOME"] = Gui.Dir() + "/config";
    auto Start = Clock::now();
    // QUORVANE_BENCH_PROGRAM measures another build of the program (say,
    // one with an older serial library beside it) in the same session.
    const char* Program = std::getenv("QUORVANE_BENCH_PROGRAM");
    Driver = Gui.Spawn({Program && *Program ? Program : QUORVANE_PATH}, Env);
    std::optional<Clock::time_point> InTray;
    bool Up = WaitFor(
        [&] {
          if (!InTray) {
            auto Icon = Gui.FindWindow(Tip);
            if (Icon && Gui.IsInTray(*Icon) && Gui.Rect(*Icon).Width > 0) InTray = Clock::now();
          }
          return InTray && HoldsOpen(Driver->Pid, Port.SlaveName());
        },
        std::chrono::seconds(20));
    if (!Up) return std::nullopt;
    return *InTray - Start;
  }
  void StopDriver() {
    if (!Driver) return;
    Gui.Stop(*Driver, std::chrono::seconds(5));
    Driver.reset();
    // The next icon must not be mistaken for this one.
    WaitFor([&] { return !Gui.FindWindow(Tip); }, std::chrono::seconds(5));
  }
  pid_t DriverPid() const { return Driver ? Driver->Pid : -1; }
  std::size_t TypedCount() {
    std::size_t N = 0;
    Rec->WaitIdleBounded([&] { return N = Typed.size(), true; }, std::chrono::seconds(1));
    return N;
  }

  // Forgets what was typed so far.
  void ClearTyped() {
    Rec->WaitIdleBounded([&] { return Typed.clear(), true; }, std::chrono::seconds(1));
  }
  // Waits (while keys keep coming) until Count characters have been typed;
  // returns them with the time the last one arrived.
  std::optional<std::pair<std::string, Clock::time_point>> WaitTyped(std::size_t Count) {
    std::pair<std::string, Clock::time_point> Out;
    bool Done = Rec->WaitIdleBounded(
        [&] {
          if (Typed.size() < Count) return false;
          Out.first.clear();
          for (std::size_t i = 0; i < Count; ++i) Out.first += Typed[i].first;
          Out.second = Typed[Count - 1].second;
          return true;
        },
        std::chrono::seconds(10));
    if (!Done) return std::nullopt;
    return Out;
  }

  // The longest time between two of the first Count characters typed.
  double LongestGap(std::size_t Count) {
    double Longest = 0;
    Rec->WaitIdleBounded(
        [&] {
          for (std::size_t i = 1; i < std::min(Count, Typed.size()); ++i)
            Longest = std::max(Longest, Seconds(Typed[i].second - Typed[i - 1].second));
          return true;
        },
        std::chrono::seconds(1));
    return Longest;
  }

  GuiSession Gui;
  PseudoTerminal Port;

 private:
  std::unique_ptr<KeyrecStream> Rec;
  bool PlainRecorder = false;
  std::vector<std::pair<std::string, Clock::time_point>> Typed;
  std::optional<ChildProcess> Driver;
};

Bench* Shared(benchmark::State& State) { return SharedFixture<Bench>(State, "X session"); }

void StartToTray(benchmark::State& State) {
  Bench* B = Shared(State);
  if (!B) return;
  std::vector<double> Times;
  for (auto _ : State) {
    auto T = B->StartDriver();
    if (!T) {
      State.SkipWithError("the icon did not reach the tray within 20 s");
      break;
    }
    Times.push_back(Seconds(*T));
    State.SetIterationTime(Seconds(*T));
  }
  if (Times.empty()) return;
  std::sort(Times.begin(), Times.end());
  State.counters["median_ms"] = Times[Times.size() / 2] * 1e3;
  State.counters["max_ms"] = Times.back() * 1e3;
}

// The driver just started, nothing arriving: CPU over 10 s of wall time.
void IdleCpu(benchmark::State& State) {
  Bench* B = Shared(State);
  if (!B) return;
  if (B->DriverPid() < 0 && !B->StartDriver()) return State.SkipWithError("the driver did not start");
  pid_t Pid = B->DriverPid();
  for (auto _ : State) {
    double Before = CpuSeconds(Pid);
    auto Start = Clock::now();
    // The quiet period is the measurement itself.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double Wall = Seconds(Clock::now() - Start);
    State.SetIterationTime(Wall);
    State.counters["cpu_percent"] = 100.0 * (CpuSeconds(Pid) - Before) / Wall;
  }
  // Resident in all, and the part of it that is the program's own (heap,
  // stacks) rather than shared library pages.
  State.counters["rss_kB"] = static_cast<double>(ProcStatusKb(Pid, "VmRSS"));
  State.counters["anon_kB"] = static_cast<double>(ProcStatusKb(Pid, "RssAnon"));
}

// Mapped files of Pid whose path contains one of Names.
int MappedFiles(pid_t Pid, const std::vector<std::string>& Names) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/maps");
  std::set<std::string> Found;
  for (std::string Line; std::getline(In, Line);)
    for (const auto& Name : Names)
      if (Line.find(Name) != std::string::npos) Found.insert(Line.substr(Line.find('/')));
  return static_cast<int>(Found.size());
}

// Resident memory of a driver just started on an X server of its own: with
// a tray started just before it (tray:1; the first icon a tray docks is the
// case that used to load a GL renderer) or with no tray at all (tray:0).
// Read two seconds after the icon is in the tray, or the missing tray has
// been reported, and the port is held. gl_files counts GL renderer files
// mapped into the process.
void ResidentMemory(benchmark::State& State) {
  const bool WithTray = State.range(0) != 0;
  double Rss = 0, Anon = 0, Gl = 0;
  for (auto _ : State) {
    std::unique_ptr<GuiSession> Gui;
    try {
      Gui = std::make_unique<GuiSession>();
      if (WithTray) Gui->StartTray();
    } catch (const std::exception& E) {
      return State.SkipWithError(("cannot set up the X session: " + std::string(E.what())).c_str());
    }
    PseudoTerminal Port;
    std::filesystem::create_directories(Gui->Dir() + "/config");
    auto Start = Clock::now();
    ChildProcess Driver = Gui->Spawn({QUORVANE_PATH}, {{"SERLIB_COM1", Port.SlaveName()},
                                                       {"HOME", Gui->Dir()},
                                                       {"XDG_CONFIG_HOME", Gui->Dir() + "/config"}});
    bool Up = WaitFor(
        [&] {
          if (!HoldsOpen(Driver.Pid, Port.SlaveName())) return false;
          if (!WithTray) return Driver.Stderr().find("no system tray") != std::string::npos;
          auto Icon = Gui->FindWindow(Tip);
          return Icon && Gui->IsInTray(*Icon) && Gui->Rect(*Icon).Width > 0;
        },
        std::chrono::seconds(20));
    if (!Up) return State.SkipWithError("the driver did not come up");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Rss = static_cast<double>(ProcStatusKb(Driver.Pid, "VmRSS"));
    Anon = static_cast<double>(ProcStatusKb(Driver.Pid, "RssAnon"));
    Gl = MappedFiles(Driver.Pid, {"_dri.so", "libGLX_mesa", "libLLVM", "libgallium"});
    State.SetIterationTime(Seconds(Clock::now() - Start));
    Gui->Stop(Driver, std::chrono::seconds(5));
  }
  State.counters["rss_kB"] = Rss;
  State.counters["anon_kB"] = Anon;
  State.counters["gl_files"] = Gl;
}

// The driver with its icon in the tray and its port open, nothing arriving,
// the dialog closed: wake-ups (context switches) per second and CPU over
// 60 s, for the whole process and apart for the GUI thread (the main one),
// the reader and all other threads (the toolkit's own, the quit-signal
// watcher).
void IdleWakeups(benchmark::State& State) {
  Bench* B = Shared(State);
  if (!B) return;
  if (B->DriverPid() < 0 && !B->StartDriver()) return State.SkipWithError("the driver did not start");
  const pid_t Pid = B->DriverPid();
  // Let start-up work (the icon's first drawing, the toolkit's threads)
  // settle before the window opens.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (auto _ : State) {
    auto Before = SampleTasks(Pid);
    auto Start = Clock::now();
    // The quiet period is the measurement itself.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    auto After = SampleTasks(Pid);
    const double Wall = Seconds(Clock::now() - Start);
    State.SetIterationTime(Wall);
    double Gui = 0, Reader = 0, Other = 0, Ticks = 0, ReaderTicks = 0;
    for (const auto& [Tid, Now] : After) {
      auto Then = Before.find(Tid);
      // A thread born in the window counts from zero.
      const TaskSample Zero;
      const TaskSample& Was = Then == Before.end() ? Zero : Then->second;
      const double Switches = static_cast<double>(Now.Switches - Was.Switches);
      const double Used = static_cast<double>(Now.Ticks - Was.Ticks);
      Ticks += Used;
      if (Tid == Pid)
        Gui += Switches;
      else if (Now.Name == "reader")
        Reader += Switches, ReaderTicks += Used;
      else
        Other += Switches;
    }
    const double Hz = TicksPerSecond();
    State.counters["wakeups_per_s"] = (Gui + Reader + Other) / Wall;
    State.counters["gui_per_s"] = Gui / Wall;
    State.counters["reader_per_s"] = Reader / Wall;
    State.counters["other_per_s"] = Other / Wall;
    State.counters["cpu_percent"] = 100.0 * Ticks / Hz / Wall;
    State.counters["reader_cpu_percent"] = 100.0 * ReaderTicks / Hz / Wall;
    State.counters["threads"] = static_cast<double>(After.size());
  }
}

// Wall time from the first byte of Text on the wire (or xdotool's start) to
// its last key event in the window; the text must arrive whole. The two
// take turns; the figures are the medians.
void TypingThroughput(benchmark::State& State) {
  Bench* B = Shared(State);
  if (!B) return;
  if (B->DriverPid() < 0 && !B->StartDriver()) return State.SkipWithError("the driver did not start");
  const std::string Text = PlainText(static_cast<std::size_t>(State.range(0)));
  std::vector<double> DriverTimes, XdotoolTimes;
  for (auto _ : State) {
    B->ClearTyped();
    auto Start = Clock::now();
    B->Port.Write(Text);
    auto Got = B->WaitTyped(Text.size());
    if (!Got || Got->first != Text) return State.SkipWithError("the driver did not type the text exactly");
    DriverTimes.push_back(Seconds(Got->second - Start));

    B->ClearTyped();
    Start = Clock::now();
    ChildProcess X = B->Gui.Spawn({"xdotool", "type", "--delay", "0", Text});
    Got = B->WaitTyped(Text.size());
    B->Gui.WaitExit(X, std::chrono::seconds(10));
    if (!Got || Got->first != Text) return State.SkipWithError("xdotool did not type the text exactly");
    XdotoolTimes.push_back(Seconds(Got->second - Start));
    State.SetIterationTime(DriverTimes.back());
  }
  if (DriverTimes.empty()) return;
  std::sort(DriverTimes.begin(), DriverTimes.end());
  std::sort(XdotoolTimes.begin(), XdotoolTimes.end());
  double Driver = DriverTimes[DriverTimes.size() / 2], Xdotool = XdotoolTimes[XdotoolTimes.size() / 2];
  double Chars = static_cast<double>(Text.size());
  State.counters["quorvane_chars_per_s"] = Chars / Driver;
  State.counters["xdotool_chars_per_s"] = Chars / Xdotool;
  // How many times faster than xdotool.
  State.counters["ratio"] = Xdotool / Driver;
  State.counters["rss_kB"] = static_cast<double>(ProcStatusKb(B->DriverPid(), "VmRSS"));
  State.counters["hwm_kB"] = static_cast<double>(ProcStatusKb(B->DriverPid(), "VmHWM"));
}

// Text made only of characters the layout lacks against the same length of
// plain letters, in turns, on the layout the argument names (0 us, 1 fr,
// 2 de); both must arrive exactly, and once the driver has been idle no
// spare key code may still carry them.
const char* const Layouts[] = {"us", "fr", "de"};

void LayoutLessTyping(benchmark::State& State) {
  Bench* B = Shared(State);
  if (!B) return;
  const std::string Layout = Layouts[State.range(0)];
  B->Gui.Run({"setxkbmap", Layout});
  if (!B->StartDriver()) return State.SkipWithError("the driver did not start");
  const std::size_t Length = static_cast<std::size_t>(State.range(1));
  const std::string Unusual = LayoutLessText(Layout, Length);
  std::string Plain = PlainText(Length);
  std::replace(Plain.begin(), Plain.end(), '/', 'x');  // "/" moves between layouts
  const int OnLayout = CodesCarrying(B->Gui.Display(), Unusual);
  std::vector<double> UnusualTimes, PlainTimes;
  for (auto _ : State) {
    for (const std::string* Text : std::initializer_list<const std::string*>{&Unusual, &Plain}) {
      B->ClearTyped();
      auto Start = Clock::now();
      B->Port.Write(*Text);
      auto Got = B->WaitTyped(Length);
      if (!Got) return State.SkipWithError(("fewer than all characters arrived: " + std::to_string(B->TypedCount())).c_str());
      if (Got->first != Latin1ToUtf8(*Text)) {
        std::string Want = Latin1ToUtf8(*Text);
        auto Diff = std::mismatch(Want.begin(), Want.end(), Got->first.begin(), Got->first.end());
        std::string At = std::to_string(Diff.first - Want.begin());
        return State.SkipWithError(("the driver did not type the text exactly, from byte " + At).c_str());
      }
      (Text == &Unusual ? UnusualTimes : PlainTimes).push_back(Seconds(Got->second - Start));
    }
    State.SetIterationTime(UnusualTimes.back());
  }
  std::sort(UnusualTimes.begin(), UnusualTimes.end());
  std::sort(PlainTimes.begin(), PlainTimes.end());
  double Chars = static_cast<double>(Length);
  State.counters["layoutless_chars_per_s"] = Chars / UnusualTimes[UnusualTimes.size() / 2];
  State.counters["plain_chars_per_s"] = Chars / PlainTimes[PlainTimes.size() / 2];
  // Spare key codes still bound 5 s after the last key (0 expected).
  bool Restored = WaitFor([&] { return CodesCarrying(B->Gui.Display(), Unusual) == OnLayout; }, std::chrono::seconds(5));
  State.counters["left_bound"] = Restored ? 0 : CodesCarrying(B->Gui.Display(), Unusual) - OnLayout;
  B->Gui.Run({"setxkbmap", "us"});
}

// Windows-1252 to UTF-8, as the window writes what it typed.
std::string Cp1252Utf8(const std::string& Text) {
  static const char16_t High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string Out;
  for (unsigned char C : Text) {
    unsigned U = C >= 0x80 && C < 0xA0 ? High[C - 0x80] : C;
    if (U < 0x80) {
      Out += static_cast<char>(U);
    } else if (U < 0x800) {
      Out += static_cast<char>(0xC0 | (U >> 6));
      Out += static_cast<char>(0x80 | (U & 0x3F));
    } else {
      Out += static_cast<char>(0xE0 | (U >> 12));
      Out += static_cast<char>(0x80 | ((U >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (U & 0x3F));
    }
  }
  return Out;
}

// Every printable Windows-1252 character above 0x7F that no key of the
// server's layout has on its first two levels, cycled to Length.
std::string Cp1252LayoutLessText(const std::string& Display, std::size_t Length) {
  ::Display* Dpy = XOpenDisplay(Display.c_str());
  if (!Dpy) return {};
  int Min, Max, PerCode;
  XDisplayKeycodes(Dpy, &Min, &Max);
  KeySym* Map = XGetKeyboardMapping(Dpy, static_cast<KeyCode>(Min), Max - Min + 1, &PerCode);
  std::set<KeySym> OnLayout;
  for (int Code = 0; Code <= Max - Min; ++Code)
    for (int i = 0; i < std::min(PerCode, 2); ++i) OnLayout.insert(Map[Code * PerCode + i]);
  XFree(Map);
  XCloseDisplay(Dpy);
  std::string Set;
  for (int C = 0x80; C <= 0xFF; ++C) {
    if (C == 0x81 || C == 0x8D || C == 0x8F || C == 0x90 || C == 0x9D) continue;
    // Latin-1 keysyms equal their codes; the layouts here have none of
    // 0x80..0x9F on a first or second level.
    if (C >= 0xA0 && OnLayout.count(static_cast<KeySym>(C))) continue;
    Set += static_cast<char>(C);
  }
  std::string Out;
  for (std::size_t i = 0; i < Length && !Set.empty(); ++i) Out += Set[i % Set.size()];
  return Out;
}

// Every Windows-1252 character the layout lacks (0 us, 1 fr, 2 de), cycled,
// as the first scan of a freshly started driver, against as many plain
// letters right after it, into the window the second argument names (0 the
// toolkit-like one, 1 a plain Xlib client); each turn starts a new driver.
// Both texts must arrive exactly.
void Cp1252LayoutLessTyping(benchmark::State& State) {
  Bench* B = Shared(State);
  if (!B) return;
  const std::string Layout = Layouts[State.range(0)];
  B->Gui.Run({"setxkbmap", Layout});
  B->UseRecorder(State.range(1) == 1);
  const std::size_t Length = static_cast<std::size_t>(State.range(2));
  const std::string Unusual = Cp1252LayoutLessText(B->Gui.Display(), Length);
  std::string Plain = PlainText(Length);
  std::replace(Plain.begin(), Plain.end(), '/', 'x');  // "/" moves between layouts
  std::vector<double> UnusualTimes, PlainTimes;
  for (auto _ : State) {
    if (!B->StartDriver()) return State.SkipWithError("the driver did not start");
    for (const std::string* Text : std::initializer_list<const std::string*>{&Unusual, &Plain}) {
      B->ClearTyped();
      auto Start = Clock::now();
      B->Port.Write(*Text);
      auto Got = B->WaitTyped(Length);
      if (!Got) return State.SkipWithError(("fewer than all characters arrived: " + std::to_string(B->TypedCount())).c_str());
      std::string Want = Cp1252Utf8(*Text);
      if (Got->first != Want) {
        auto Diff = std::mismatch(Want.begin(), Want.end(), Got->first.begin(), Got->first.end());
        std::string At = std::to_string(Diff.first - Want.begin());
        return State.SkipWithError(("the driver did not type the text exactly, from byte " + At).c_str());
      }
      (Text == &Unusual ? UnusualTimes : PlainTimes).push_back(Seconds(Got->second - Start));
    }
    State.SetIterationTime(UnusualTimes.back());
  }
  B->StopDriver();
  B->UseRecorder(false);
  B->Gui.Run({"setxkbmap", "us"});
  std::sort(UnusualTimes.begin(), UnusualTimes.end());
  std::sort(PlainTimes.begin(), PlainTimes.end());
  double Chars = static_cast<double>(Length);
  State.counters["distinct"] = static_cast<double>(std::set<char>(Unusual.begin(), Unusual.end()).size());
  State.counters["layoutless_chars_per_s"] = Chars / UnusualTimes[UnusualTimes.size() / 2];
  State.counters["plain_chars_per_s"] = Chars / PlainTimes[PlainTimes.size() / 2];
  // Layout-less rate as a share of plain text's, in percent.
  State.counters["of_plain_pct"] = 100.0 * PlainTimes[PlainTimes.size() / 2] / UnusualTimes[UnusualTimes.size() / 2];
}

// Code point Cp in UTF-8.
std::string Utf8(char32_t Cp) {
  std::string Out;
  if (Cp < 0x800) {
    Out += static_cast<char>(0xC0 | (Cp >> 6));
  } else {
    Out += static_cast<char>(0xE0 | (Cp >> 12));
    Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
  }
  Out += static_cast<char>(0x80 | (Cp & 0x3F));
  return Out;
}

// Length characters drawn at random (the same every run) from the Greek and
// Cyrillic alphabets, both cases, and 30 mathematical signs: 144 code points
// in 87 pairs of levels, more than the spare key codes of a us layout on
// Xvfb hold beside the Windows-1252 characters they take first. Not ∘ and
// ∝, whose named keysyms (jot, variation) Xlib's lookup turns into no text.
std::string BeyondSparesText(std::size_t Length, std::size_t* Distinct) {
  std::vector<char32_t> Set;
  for (char32_t Cp = 0x391; Cp <= 0x3A9; ++Cp)
    if (Cp != 0x3A2) Set.push_back(Cp), Set.push_back(Cp + 0x20);
  for (char32_t Cp = 0x410; Cp <= 0x44F; ++Cp) Set.push_back(Cp);
  Set.push_back(0x401), Set.push_back(0x451);  // Ё ё
  for (char32_t Cp = 0x2200; Cp <= 0x221F; ++Cp)
    if (Cp != 0x2218 && Cp != 0x221D) Set.push_back(Cp);
  *Distinct = Set.size();
  std::mt19937 Draw(25);
  std::uniform_int_distribution<std::size_t> Pick(0, Set.size() - 1);
  std::string Out;
  for (std::size_t i = 0; i < Length; ++i) Out += Utf8(Set[Pick(Draw)]);
  return Out;
}

// With the Encoding setting utf-8 on us: more distinct characters than the
// spare key codes hold, so that places are given to other characters while
// the scan is typed, as the first scan of a fresh driver each turn. The text
// must arrive exactly; longest_gap_ms is the longest time between two of its
// characters in the window (a place reused too soon waits out the grace in
// which a window may still read its last key).
void BeyondSparesTyping(benchmark::State& State) {
  Bench* B = Shared(State);
  if (!B) return;
  B->Gui.Run({"setxkbmap", "us"});
  const std::size_t Length = static_cast<std::size_t>(State.range(0));
  std::size_t Distinct = 0;
  const std::string Text = BeyondSparesText(Length, &Distinct);
  const std::map<std::string, std::string> Env{{"HOME", B->Gui.Dir()}, {"XDG_CONFIG_HOME", B->Gui.Dir() + "/config"}};
  const char* Program = std::getenv("QUORVANE_BENCH_PROGRAM");
  B->Gui.Run({Program && *Program ? Program : QUORVANE_PATH, "--set", "Encoding=utf-8"}, Env);
  std::vector<double> Times, Gaps;
  for (auto _ : State) {
    if (!B->StartDriver()) return State.SkipWithError("the driver did not start");
    B->ClearTyped();
    auto Start = Clock::now();
    B->Port.Write(Text);
    auto Got = B->WaitTyped(Length);
    if (!Got) return State.SkipWithError(("fewer than all characters arrived: " + std::to_string(B->TypedCount())).c_str());
    if (Got->first != Text) {
      auto Diff = std::mismatch(Text.begin(), Text.end(), Got->first.begin(), Got->first.end());
      return State.SkipWithError(("the driver did not type the text exactly, from byte " +
                                  std::to_string(Diff.first - Text.begin())).c_str());
    }
    Times.push_back(Seconds(Got->second - Start));
    Gaps.push_back(B->LongestGap(Length));
    State.SetIterationTime(Times.back());
  }
  B->StopDriver();
  B->Gui.Run({Program && *Program ? Program : QUORVANE_PATH, "--set", "Encoding=windows-1252"}, Env);
  if (Times.empty()) return;
  std::sort(Times.begin(), Times.end());
  State.counters["distinct"] = static_cast<double>(Distinct);
  State.counters["chars_per_s"] = static_cast<double>(Length) / Times[Times.size() / 2];
  State.counters["longest_gap_ms"] = *std::max_element(Gaps.begin(), Gaps.end()) * 1e3;
}

// A scan of one character the layout lacks, a new one each time so that each
// needs a fresh spare key code, in turns with a scan of one plain letter; the
// difference between the two is what the unusual character costs beyond the
// gap that ends the scan.
void FirstUnusualLatency(benchmark::State& State) {
  Bench* B = Shared(State);
  if (!B) return;
  if (!B->StartDriver()) return State.SkipWithError("the driver did not start");
  const std::string Set = LayoutLessText("us", 64);
  std::vector<double> Unusual, Plain;
  for (auto _ : State) {
    for (bool IsUnusual : {true, false}) {
      std::string Char(1, IsUnusual ? Set[Unusual.size() % Set.size()] : static_cast<char>('a' + Plain.size() % 26));
      B->ClearTyped();
      auto Start = Clock::now();
      B->Port.Write(Char);
      auto Got = B->WaitTyped(1);
      if (!Got || Got->first != Latin1ToUtf8(Char)) return State.SkipWithError("a character was not typed");
      (IsUnusual ? Unusual : Plain).push_back(Seconds(Got->second - Start));
    }
    State.SetIterationTime(Unusual.back());
  }
  std::sort(Unusual.begin(), Unusual.end());
  std::sort(Plain.begin(), Plain.end());
  auto At = [](const std::vector<double>& V, double Q) {
    return V[std::min(V.size() - 1, static_cast<std::size_t>(Q * V.size()))];
  };
  State.counters["unusual_p50_ms"] = At(Unusual, 0.5) * 1e3;
  State.counters["unusual_p99_ms"] = At(Unusual, 0.99) * 1e3;
  State.counters["plain_p50_ms"] = At(Plain, 0.5) * 1e3;
  State.counters["beyond_gap_p50_ms"] = (At(Unusual, 0.5) - At(Plain, 0.5)) * 1e3;
}

// One character at a time on the wire, each written only after the one
// before has been typed. Argument: serlib's inter-character gap in ms, 0 for
// its default (20 ms at the default 9600 baud), which ends every burst and
// so is part of every latency.
void ByteToKeyLatency(benchmark::State& State) {
  Bench* B = Shared(State);
  if (!B) return;
  std::map<std::string, std::string> Env;
  if (State.range(0) > 0) Env["SERLIB_GAP_MS"] = std::to_string(State.range(0));
  if (!B->StartDriver(Env)) return State.SkipWithError("the driver did not start");
  std::vector<double> Samples;
  for (auto _ : State) {
    std::string Char(1, static_cast<char>('a' + Samples.size() % 26));
    B->ClearTyped();
    auto Start = Clock::now();
    B->Port.Write(Char);
    auto Got = B->WaitTyped(1);
    if (!Got || Got->first != Char) return State.SkipWithError("a character was not typed");
    Samples.push_back(Seconds(Got->second - Start));
    State.SetIterationTime(Samples.back());
  }
  std::sort(Samples.begin(), Samples.end());
  auto At = [&](double Q) { return Samples[std::min(Samples.size() - 1, static_cast<std::size_t>(Q * Samples.size()))]; };
  State.counters["p50_ms"] = At(0.50) * 1e3;
  State.counters["p99_ms"] = At(0.99) * 1e3;
  State.counters["max_ms"] = Samples.back() * 1e3;
}

}  // namespace

BENCHMARK(StartToTray)->Name("start_to_tray")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleCpu)->Name("idle_10s")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(ResidentMemory)
    ->Name("resident_memory")
    ->ArgName("tray")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(IdleWakeups)->Name("idle_60s")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(TypingThroughput)
    ->Name("typing")
    ->Arg(20000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LayoutLessTyping)
    ->Name("layoutless_typing")
    ->ArgNames({"layout", "chars"})
    ->Args({0, 20000})
    ->Args({1, 20000})
    ->Args({2, 20000})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Cp1252LayoutLessTyping)
    ->Name("cp1252_layoutless")
    ->ArgNames({"layout", "plain_xlib", "chars"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {20000}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BeyondSparesTyping)
    ->Name("utf8_beyond_spares")
    ->ArgName("chars")
    ->Arg(3000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FirstUnusualLatency)
    ->Name("first_unusual_char")
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ByteToKeyLatency)
    ->Name("byte_to_key")
    ->ArgName("gap_ms")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
