/*
 * Finds the device path for a port number from the environment, the user's ports file or a default
 * pattern. ReadSerlibPortsFile gathers the file's usable lines into a record, and SerlibDevicePath
 * chooses from that record and the environment without reading the file again.
 */
#include "serlib/port_map.h"

#include <fstream>

namespace {

std::string_view Trim(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t' || S.back() == '\r')) S.remove_suffix(1);
  return S;
}

constexpr int MaxGapMs = 60000;

}  // namespace

std::optional<int> SerlibParseCount(std::string_view Text, int Max) {
  // At most nine digits keep Value within int; leading zeros count towards the nine.
  if (Text.empty() || Text.size() > 9) return std::nullopt;
  int Value = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') return std::nullopt;
    Value = Value * 10 + (C - '0');
  }
  if (Value > Max) return std::nullopt;
  return Value;
}

SerlibPortsFile ReadSerlibPortsFile(SerlibGetEnv GetEnv) {
  SerlibPortsFile Result;
  std::string Dir;
  const char* Xdg = GetEnv("XDG_CONFIG_HOME");
  const char* Home = GetEnv("HOME");
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME.
  if (Xdg && Xdg[0] == '/')
    Dir = Xdg;
  else if (Home && Home[0])
    Dir = std::string(Home) + "/.config";
  else
    return Result;
  Result.Path = Dir + "/serlib/ports";
  // A file that cannot be opened yields no lines, but Path still names it.
  std::ifstream In(Result.Path);
  std::string Line;
  for (int Number = 1; std::getline(In, Line); ++Number) {
    std::string_view L = Trim(Line);
    if (L.empty() || L.front() == '#') continue;
    auto Eq = L.find('=');
    if (Eq == std::string_view::npos) continue;
    std::string_view Key = Trim(L.substr(0, Eq)), Value = Trim(L.substr(Eq + 1));
    if (Key == "gap_ms") {
      if (auto Gap = SerlibParseCount(Value, MaxGapMs)) Result.GapMs = *Gap;
    } else if (Key.size() > 3 && Key.substr(0, 3) == "COM" && !Value.empty()) {
      if (auto N = SerlibParseCount(Key.substr(3), 999999)) {
        // A later line for the same number replaces the earlier one. The copy is needed because
        // Value points into Line, which the next getline overwrites.
        Result.Paths[*N] = std::string(Value);
        Result.Lines[*N] = Number;
      }
    }
  }
  return Result;
}

SerlibPortDevice SerlibDevicePath(int ComPort, const SerlibPortsFile& File, SerlibGetEnv GetEnv) {
  // Environment overrides the file, the file overrides the default.
  std::string Name = "SERLIB_COM" + std::to_string(ComPort);
  const char* Env = GetEnv(Name.c_str());
  if (Env && Env[0]) return {Env, SerlibPortDevice::Environment};
  auto It = File.Paths.find(ComPort);
  if (It != File.Paths.end()) return {It->second, SerlibPortDevice::File};
  // Expects ComPort from 1 up, as NewPort ensures: 3 gives /dev/ttyS2.
  return {"/dev/ttyS" + std::to_string(ComPort - 1), SerlibPortDevice::Default};
}
