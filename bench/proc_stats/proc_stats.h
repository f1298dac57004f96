// What /proc tells of a running process and each of its threads: CPU time
// and context switches, for the benchmarks' CPU and wake-up figures.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

// One thread of a process: its name and its counters since it started.
struct TaskSample {
  std::string Name;
  unsigned long long Switches = 0;  // voluntary + involuntary: each is a wake-up or a preemption
  unsigned long long Ticks = 0;     // utime + stime, in clock ticks
};

// utime + stime of the process or thread whose /proc folder is Dir
// (/proc/PID or /proc/PID/task/TID), in clock ticks; -1 when unreadable.
long long CpuTicks(const std::string& Dir);

// utime + stime of Pid, in seconds; negative when unreadable.
double CpuSeconds(pid_t Pid);

// Every thread of Pid by thread id.
std::map<pid_t, TaskSample> SampleTasks(pid_t Pid);

// Clock ticks per second, the unit of Ticks.
double TicksPerSecond();
