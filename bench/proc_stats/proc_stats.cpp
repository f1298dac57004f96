/*
 * Reads the text files under /proc and turns them into CPU and context-switch counters. CpuTicks
 * parses one stat file; CpuSeconds scales its result for a whole process, and SampleTasks calls it
 * for each thread folder, adding name and switches from the status file. Nothing is kept between
 * calls, so a rate takes two samples and a subtraction.
 */
#include "bench/proc_stats/proc_stats.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

long long CpuTicks(const std::string& Dir) {
  std::ifstream In(Dir + "/stat");
  std::string All((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces and parentheses of its own.
  auto Paren = All.rfind(')');
  // A file that can't be opened reads as an empty string and ends here too; the size test keeps
  // substr from throwing.
  if (Paren == std::string::npos || Paren + 2 > All.size()) return -1;
  std::istringstream Fields(All.substr(Paren + 2));
  std::string F;
  long long Ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && Fields >> F; ++i)
    if (i == 14 || i == 15) Ticks += std::stoll(F);
  return Ticks;
}

double CpuSeconds(pid_t Pid) {
  const long long Ticks = CpuTicks("/proc/" + std::to_string(Pid));
  // The -1 passes through unscaled; otherwise, at 100 ticks per second, 250 ticks give 2.5.
  return Ticks < 0 ? -1 : static_cast<double>(Ticks) / TicksPerSecond();
}

std::map<pid_t, TaskSample> SampleTasks(pid_t Pid) {
  std::map<pid_t, TaskSample> Out;
  std::error_code Error;
  // With Error passed, a folder that can't be opened gives an empty loop, hence an empty map.
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/task", Error)) {
    const pid_t Tid = static_cast<pid_t>(std::stol(Entry.path().filename().string()));
    TaskSample T;
    std::ifstream Status(Entry.path() / "status");
    for (std::string Line; std::getline(Status, Line);) {
      auto Value = [&](const std::string& Key) { return std::stoull(Line.substr(Key.size())); };
      if (Line.rfind("Name:\t", 0) == 0) T.Name = Line.substr(6);
      // Matching at position 0 only keeps this test from also taking the nonvoluntary line.
      if (Line.rfind("voluntary_ctxt_switches:", 0) == 0) T.Switches += Value("voluntary_ctxt_switches:");
      if (Line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) T.Switches += Value("nonvoluntary_ctxt_switches:");
    }
    // A thread that ended between the listing and here is left out.
    const long long Ticks = CpuTicks(Entry.path().string());
    if (Ticks < 0) continue;
    T.Ticks = static_cast<unsigned long long>(Ticks);
    Out[Tid] = T;
  }
  return Out;
}

double TicksPerSecond() { return static_cast<double>(sysconf(_SC_CLK_TCK)); }
