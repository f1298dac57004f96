// Which device each port number names: SERLIB_COMn in the environment, else
// a "COMn=/path" line of ${XDG_CONFIG_HOME:-$HOME/.config}/serlib/ports,
// else /dev/ttyS<n-1>. serlib opens by it; the program shows it to users
// (quorvane --list-ports) from the same code.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

using SerlibGetEnv = const char* (*)(const char* Name);

struct SerlibPortsFile {
  std::string Path;                 // the file read; empty when no folder is known
  std::map<int, std::string> Paths;  // COMn lines
  std::map<int, int> Lines;          // their line numbers, from 1
  std::optional<int> GapMs;          // a gap_ms line
};

// Blank lines and "#" comments are skipped, and so is any line that does
// not parse.
SerlibPortsFile ReadSerlibPortsFile(SerlibGetEnv GetEnv);

struct SerlibPortDevice {
  enum Source { Environment, File, Default };
  std::string Path;
  Source From = Default;
};

SerlibPortDevice SerlibDevicePath(int ComPort, const SerlibPortsFile& File, SerlibGetEnv GetEnv);

// A whole decimal number in [0, Max], or nothing.
std::optional<int> SerlibParseCount(std::string_view Text, int Max);
