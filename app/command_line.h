// The program's command line. Every option but --x11 and --autostart
// answers and exits without a display; with none, or only those, the
// driver runs.
#pragma once

#include <cstdio>
#include <string>

enum class TCommand { Run, Help, Version, ListPorts, BadUsage };

struct TCommandLine {
  TCommand Command = TCommand::Run;
  std::string Problem;  // for BadUsage, when the parser has not said it already
  bool ForceX11 = false;  // --x11: the X display even in a Wayland session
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
