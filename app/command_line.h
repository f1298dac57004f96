// The program's command line. Every option but --x11, --injector and
// --autostart answers and exits without a display (--list-injectors needs
// the display it lists for, but no tray); with none, or only those, the
// driver runs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

enum class TCommand { Run, Help, Version, ListPorts, Set, ShowSettings, Monitor, ListInjectors, BadUsage };

struct TCommandLine {
  TCommand Command = TCommand::Run;
  std::string Problem;  // for BadUsage, when the parser has not said it already
  bool ForceX11 = false;  // --x11: the X display even in a Wayland session
  std::vector<std::string> Assignments;  // --set NAME=VALUE, in order
  int MonitorPort = 0;                   // --monitor COMn; 0: the stored port
  std::string Injector{};  // --injector NAME, over the stored setting; empty when not given
  bool Autostart = false;  // --autostart: started with the desktop session
};

// getopt_long over argv. A problem is given in Problem, without the
// program's name.
TCommandLine ParseCommandLine(int Argc, char** Argv);

// Usage, the files the program reads and writes, the environment it reads.
void PrintUsage(std::FILE* Out);
void PrintVersion(std::FILE* Out);

// COM1 to COM9 with the device each names, where that comes from and
// whether this user can open it; then the serial devices present, with the
// ports file line that gives one a COM number; then the serial library in
// use. The exit code: 1 when the serial library cannot be loaded.
int ListPorts(std::FILE* Out);

// --set: checks every NAME=VALUE against the settings table, then stores
// them; a running driver takes them at its next burst. The exit code: 2,
// storing nothing, for an unknown name or value (the valid ones are
// listed on Err), 1 when the store refuses.
int SetSettings(const std::vector<std::string>& Assignments, std::FILE* Out, std::FILE* Err);

// --show-settings: each setting of the table as NAME=VALUE with where the
// value comes from, then the port settings. The exit code: 1 when a stored
// value cannot be read.
int ShowSettings(std::FILE* Out, std::FILE* Err);
