/*
 * Turns argv into one TCommandLine and carries out the requests that print or store something and
 * then exit. The parser only decides: it fills in a command with its options, or a problem text,
 * and prints nothing itself; the caller then runs the matching function. The port listing joins
 * two views, the devices the port numbers lead to and those the kernel reports, by comparing
 * resolved device paths. Help, error texts and storing take setting names and values from one
 * table, so they agree. Stored values and Exception messages pass through Cp1252ToUtf8 before they
 * are printed.
 */
#include "app/command_line.h"

#include <dirent.h>
#include <getopt.h>
#include <grp.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>
#include <vector>

#include "app/injector_choice.h"
#include "app/session_lock.h"
#include "platform/registry/registry_store.h"
#include "platform/runtime/runtime.h"
#include "platform/registry/reg_ini_file.h"
#include "platform/registry/system_defaults.h"
#include "serial/port_settings.h"
#include "serial/scan_settings.h"
#include "serial/port_failure.h"
#include "serial/serlib_import.h"
#include "serlib/port_map.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "unknown"
#endif

namespace {

// Kept at 9 to match ParseComPort, which accepts a single digit from 1 to 9.
constexpr int ListedPorts = 9;

// Handed as the environment lookup to ReadSerlibPortsFile and SerlibDevicePath; a null result
// means the variable is not set.
const char* GetEnv(const char* Name) { return std::getenv(Name); }

std::string OrUnknown(const std::string& Path) { return Path.empty() ? "(no home folder known)" : Path; }

// The device a path leads to, for comparing names of one device.
std::string Canonical(const std::string& Path) {
  char Resolved[PATH_MAX];
  // realpath fails for a path that does not exist; the path then stands for itself, so callers
  // always get a string they can compare or print.
  return realpath(Path.c_str(), Resolved) ? std::string(Resolved) : Path;
}

// Whether a character device's major number belongs to a terminal driver
// (tty, ttyS, ttyUSB, ttyACM, pts...), as /proc/devices names them; the
// device need not be opened for it.
bool IsTerminalMajor(unsigned Major) {
  std::ifstream Devices("/proc/devices");
  std::string Line;
  bool Character = false;
  while (std::getline(Devices, Line)) {
    if (Line.empty()) continue;
    // A line ending in a colon opens a section. Block devices have major numbers of their own that
    // can equal a character device's, so only lines under the character heading may match.
    if (Line.back() == ':') {
      Character = Line == "Character devices:";
      continue;
    }
    unsigned Number = 0;
    char Name[64] = "";
    // A line such as "188 ttyUSB" gives Number 188 and Name "ttyUSB". The width 63 leaves room for
    // the terminating null in Name. One major can be listed under several names, so the search
    // goes on until a terminal name matches.
    if (Character && std::sscanf(Line.c_str(), "%u %63s", &Number, Name) == 2 && Number == Major &&
        (std::string_view(Name).substr(0, 3) == "tty" || std::string_view(Name) == "pts"))
      return true;
  }
  return false;
}

// The tests run from the broadest to the narrowest, and the first that fails names the state: node
// there, terminal driver, permission, holder. Any stat failure counts as missing. ListPorts
// compares the result with "missing", so that word must stay the same in both places.
std::string DeviceState(const std::string& Path) {
  struct stat St;
  if (stat(Path.c_str(), &St) != 0) return "missing";
  if (!S_ISCHR(St.st_mode) || !IsTerminalMajor(major(St.st_rdev))) return "not a terminal";
  if (access(Path.c_str(), R_OK | W_OK) != 0) {
    // The same judgement as the error box's.
    TNodeAccess Node;
    // When the node's owner and mode details cannot be read, the short answer is given without a
    // reason.
    if (!ReadNodeAccess(Path, Node)) return "no permission";
    return "no permission (" + NoAccessEnglish(Path, Node, JudgeAccess(Node, OwnCredentials())) + ")";
  }
  if (const std::string Holder = PortHolder(Path); !Holder.empty()) return "busy (open in " + Holder + ")";
  return "ready";
}

std::string Source(const SerlibPortDevice& Device, int Port, const SerlibPortsFile& File) {
  switch (Device.From) {
    case SerlibPortDevice::Environment:
      return "SERLIB_COM" + std::to_string(Port);
    case SerlibPortDevice::File:
      // at() throws when the port has no entry, so a device marked as coming from the file must
      // have its line number recorded in Lines.
      return File.Path + " line " + std::to_string(File.Lines.at(Port));
    default:
      return "default";
  }
}

struct TSerialDevice {
  std::string Path;  // /dev/ttyUSB0
  std::string ById;  // /dev/serial/by-id/... or empty
};

// Serial ports the kernel knows a device behind: /sys/class/tty entries
// with a device link, less the built-in UART slots with no chip (type 0).
std::vector<TSerialDevice> SerialDevicesPresent() {
  // Keyed by the resolved device, so the kernel's name can be looked up below. If two links lead
  // to one device, the one read last replaces the other.
  std::map<std::string, std::string> ById;
  if (DIR* Dir = opendir("/dev/serial/by-id")) {
    while (dirent* E = readdir(Dir))
      if (E->d_name[0] != '.') {
        std::string Link = std::string("/dev/serial/by-id/") + E->d_name;
        ById[Canonical(Link)] = Link;
      }
    closedir(Dir);
  }
  std::vector<TSerialDevice> Found;
  DIR* Dir = opendir("/sys/class/tty");
  if (!Dir) return Found;
  std::vector<std::string> Names;
  while (dirent* E = readdir(Dir))
    if (E->d_name[0] != '.') Names.push_back(E->d_name);
  closedir(Dir);
  // readdir promises no order; sorting keeps the listing stable between runs. The order is by
  // character, so ttyUSB10 comes before ttyUSB2.
  std::sort(Names.begin(), Names.end());
  for (const std::string& Name : Names) {
    const std::string Sys = "/sys/class/tty/" + Name;
    struct stat St;
    // stat follows the link, so an entry without a device behind it, such as a virtual console, is
    // dropped here.
    if (stat((Sys + "/device").c_str(), &St) != 0) continue;
    std::string Type;
    // Only a type that can be read and is "0" drops the entry; a driver that offers no type file
    // keeps its port in the list.
    if (std::ifstream TypeFile{Sys + "/type"}; TypeFile && std::getline(TypeFile, Type) && Type == "0") continue;
    const std::string Path = "/dev/" + Name;
    // The kernel may know a device that has no node in /dev; without one there is no path to
    // offer.
    if (stat(Path.c_str(), &St) != 0) continue;
    auto It = ById.find(Path);
    Found.push_back({Path, It == ById.end() ? std::string() : It->second});
  }
  return Found;
}

// "COM1".."COM9" (any case, or the bare number); 0 for anything else.
int ParseComPort(std::string_view Text) {
  // Setting bit 0x20 folds ASCII capitals to small letters, so "COM3" and "com3" both lose their
  // prefix and leave "3".
  if (Text.size() == 4 && (Text[0] | 0x20) == 'c' && (Text[1] | 0x20) == 'o' && (Text[2] | 0x20) == 'm')
    Text.remove_prefix(3);
  // Exactly one digit may be left. "COM10" has five characters, keeps its prefix and gives 0;
  // "COM0" is cut to "0" and gives 0 as well.
  return Text.size() == 1 && Text[0] >= '1' && Text[0] <= '9' ? Text[0] - '0' : 0;
}

std::string ValidSettings() {
  std::string Out;
  for (const TSettingDef& Def : SettingDefs())
    Out += "  " + std::string(Def.Name) + "=" + std::string(Def.Values) + "\n";
  return Out;
}

// Starts from a fresh TCommandLine, so options parsed before the problem are dropped and the
// caller sees nothing but the error.
TCommandLine Usage(std::string Problem) {
  TCommandLine Bad;
  Bad.Command = TCommand::BadUsage;
  Bad.Problem = std::move(Problem);
  return Bad;
}

std::string SettingsHelp() {
  std::string Out;
  for (const TSettingDef& Def : SettingDefs()) {
    Out += "  " + std::string(Def.Name) + "=" + std::string(Def.Values) + " (default " + std::string(Def.Default) +
           ")\n      " + std::string(Def.Help) + "\n";
  }
  return Out;
}

std::string SystemDefaultsList() {
  std::string Out;
  // The separator is put before each path except the first, which is recognised by Out still being
  // empty.
  for (const std::string& Path : RegStore::SystemDefaultsPaths()) Out += (Out.empty() ? "" : ", ") + Path;
  return Out.empty() ? "(none: XDG_CONFIG_DIRS names no absolute folder)" : Out;
}

}  // namespace

// The order of options matters only among equals. Help wins over every other command, Version over
// all but Help, and the rest replace nothing but Run, so the first of them stays: "-l
// --show-settings" lists ports, "-l -V" prints the version. A usage problem returns at once, even
// after --help.
TCommandLine ParseCommandLine(int Argc, char** Argv) {
  static const option Options[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"list-ports", no_argument, nullptr, 'l'},
      {"x11", no_argument, nullptr, 'x'},
      {"set", required_argument, nullptr, 's'},
      {"show-settings", no_argument, nullptr, 'S'},
      {"monitor", optional_argument, nullptr, 'm'},
      {"injector", required_argument, nullptr, 'i'},
      {"list-injectors", no_argument, nullptr, 'L'},
      {"autostart", no_argument, nullptr, 'a'},
      {nullptr, 0, nullptr, 0},
  };
  TCommandLine Result;
  // getopt keeps its position in a global; setting it to 1 starts the scan at the first argument
  // after the program name.
  optind = 1;
  // getopt's own messages start with the path the program was called by;
  // every message of ours starts with its name.
  opterr = 0;
  // Only h, V and l work as short options. The other letters in the table are just the values
  // getopt_long returns for long names.
  for (int Option; (Option = getopt_long(Argc, Argv, ":hVl", Options, nullptr)) != -1;) {
    switch (Option) {
      case 'h':
        Result.Command = TCommand::Help;
        break;
      case 'V':
        if (Result.Command != TCommand::Help) Result.Command = TCommand::Version;
        break;
      case 'l':
        if (Result.Command == TCommand::Run) Result.Command = TCommand::ListPorts;
        break;
      case 'x':
        Result.ForceX11 = true;
        break;
      case 's':
        // Repeated --set options add up in the order given. They are collected even when another
        // command has already been chosen.
        Result.Assignments.push_back(optarg);
        if (Result.Command == TCommand::Run) Result.Command = TCommand::Set;
        break;
      case 'S':
        if (Result.Command == TCommand::Run) Result.Command = TCommand::ShowSettings;
        break;
      case 'm':
        // getopt_long fills optarg for an optional argument only in the "=" form. For the spaced
        // form the next word is taken by hand and optind moved past it, or it would be reported as
        // unexpected. With "--monitor --x11" the next word starts with a dash, so MonitorPort
        // stays 0.
        if (Result.Command == TCommand::Run) Result.Command = TCommand::Monitor;
        // "--monitor COM2" as well as "--monitor=COM2".
        if (const char* Port = optarg ? optarg : (optind < Argc && Argv[optind][0] != '-' ? Argv[optind++] : nullptr)) {
          Result.MonitorPort = ParseComPort(Port);
          // A failed parse must not be passed on: 0 in MonitorPort already means the stored port,
          // so a mistyped name would watch that one instead.
          if (Result.MonitorPort == 0) return Usage(std::string("not a port: '") + Port + "' (COM1 to COM9)");
        }
        break;
      case 'i':
        // Keeps the spelling CheckInjectorChoice returns, not the one typed.
        if (std::string Wrong; auto Name = CheckInjectorChoice(optarg, Wrong)) Result.Injector = *Name;
        else return Usage("--injector: " + Wrong);
        break;
      case 'L':
        if (Result.Command == TCommand::Run) Result.Command = TCommand::ListInjectors;
        break;
      case 'a':
        Result.Autostart = true;
        break;
      case ':':  // a leading ':' in the option letters tells a missing argument apart
        // optind has already moved past the option, so the word before it is the one to name.
        return Usage(std::string("option '") + Argv[optind - 1] + "' requires an argument");
      default: {
        const std::string Arg = Argv[optind - 1] ? Argv[optind - 1] : "";
        // optopt is 0 for an unknown long option, the option's own letter
        // for a long one given an argument it does not take.
        if (optopt == 0) return Usage("unrecognized option '" + Arg + "'");
        // For "--help=1" optopt is 'h' and Arg is the whole word; cutting at the equals sign names
        // the option as "--help".
        if (Arg.rfind("--", 0) == 0)
          return Usage("option '" + Arg.substr(0, Arg.find('=')) + "' doesn't allow an argument");
        return Usage(std::string("invalid option -- '") + char(optopt) + "'");
      }
    }
  }
  // getopt_long moves words that are not options behind the options, so a stray word ends up here
  // wherever it was typed.
  if (optind < Argc) return Usage(std::string("unexpected argument '") + Argv[optind] + "'");
  return Result;
}

// The paths are worked out at the time of the call, so the help names the files this user's
// environment leads to.
void PrintUsage(std::FILE* Out) {
  const SerlibPortsFile Ports = ReadSerlibPortsFile(GetEnv);
  // The five %s take, in this order, the settings, the store, the system-wide defaults, the ports
  // file and the session lock; the arguments at the end must follow any change. A literal percent
  // sign in this text would have to be doubled.
  std::fprintf(Out,
               "Usage: quorvane [OPTION]\n"
               "Types what a serial barcode reader, or any device that sends text over a\n"
               "serial port, sends into the focused window. It runs as an icon in the\n"
               "notification area: \"Configurar\" picks the port and its line settings,\n"
               "\"Desativar\" ends it. One runs per session; a second start does nothing.\n"
               "\n"
               "Options:\n"
               "  -h, --help        show this help and exit\n"
               "  -V, --version     show the version and exit\n"
               "  -l, --list-ports  show the device behind COM1 to COM9 and the serial\n"
               "                    devices present, then exit\n"
               "      --x11         use the X display even in a Wayland session\n"
               "      --set NAME=VALUE\n"
               "                    store a setting (below); a running driver takes it\n"
               "                    at its next scan\n"
               "      --show-settings\n"
               "                    show every setting and where its value comes from\n"
               "      --monitor [COMn]\n"
               "                    watch the port (the stored one, or COMn): each scan\n"
               "                    as bytes, text and the keys it would type; types\n"
               "                    nothing, needs no display; Ctrl+C ends it\n"
               "      --injector=NAME\n"
               "                    type keys this way: auto (the default) takes the first\n"
               "                    that works; the Injector setting keeps a choice\n"
               "      --list-injectors\n"
               "                    show the ways of typing keys this session offers, which\n"
               "                    one would be used and why others cannot, then exit\n"
               "      --autostart   started with the desktop session: a port whose device\n"
               "                    is not there is waited for without an error box\n"
               "\n"
               "Settings (--set NAME=VALUE):\n"
               "%s"
               "\n"
               "Files:\n"
               "  %s\n"
               "      the settings (the dialog writes them; quorvane-reg shows them)\n"
               "  %s\n"
               "      system-wide defaults in the same form; your own values win\n"
               "  %s\n"
               "      which device each port is: lines such as COM1=/dev/ttyUSB0;\n"
               "      a port without a line is /dev/ttyS<n-1>\n"
               "  %s\n"
               "      held while the driver runs in this session\n"
               "\n"
               "Environment:\n"
               "  DISPLAY            the X display to show the icon on and type into\n"
               "  WAYLAND_DISPLAY    the Wayland display, used before DISPLAY unless --x11\n"
               "  SERLIB_COM<n>      the device of port n, over the ports file\n"
               "  SERLIB_GAP_MS      silence in milliseconds that ends a scan (default:\n"
               "                     10 characters at the port's speed, at least 20)\n"
               "  XDG_CONFIG_HOME    where the settings and ports files are (~/.config)\n"
               "  XDG_CONFIG_DIRS    where the system-wide defaults are (/etc/xdg)\n"
               "  XDG_RUNTIME_DIR    where the session lock is\n",
               SettingsHelp().c_str(), OrUnknown(RegStore::StorePath()).c_str(),
               SystemDefaultsList().c_str(), OrUnknown(Ports.Path).c_str(),
               OrUnknown(SessionLockPath()).c_str());
}

void PrintVersion(std::FILE* Out) { std::fprintf(Out, "quorvane %s\n", QUORVANE_VERSION); }

// Two passes: the first prints the numbered ports and remembers which device each reaches, the
// second prints the devices present and looks them up in that record.
int ListPorts(std::FILE* Out) {
  const SerlibPortsFile File = ReadSerlibPortsFile(GetEnv);
  std::fprintf(Out, "Ports (ports file: %s):\n", OrUnknown(File.Path).c_str());
  std::map<std::string, int> PortOf;  // canonical device -> COM number
  int FreePort = 0;                   // the first port whose device is missing
  for (int Port = 1; Port <= ListedPorts; ++Port) {
    const SerlibPortDevice Device = SerlibDevicePath(Port, File, GetEnv);
    const std::string State = DeviceState(Device.Path);
    std::fprintf(Out, "  COM%d  %-20s %-9s (%s)\n", Port, Device.Path.c_str(), State.c_str(),
                 Source(Device, Port, File).c_str());
    if (State == "missing") {
      if (!FreePort) FreePort = Port;
    } else {
      // Resolving the path lets a port set to a by-id link match the kernel's name for the device.
      // emplace keeps the first entry, so when two ports share a device the lower number is
      // reported.
      PortOf.emplace(Canonical(Device.Path), Port);
    }
  }
  std::fprintf(Out, "Serial devices present:\n");
  const auto Present = SerialDevicesPresent();
  if (Present.empty()) std::fprintf(Out, "  none found\n");
  for (const TSerialDevice& Device : Present) {
    // The by-id name is preferred, also in the suggested line, because it follows the device while
    // ttyUSB numbers depend on the order of plugging in.
    const std::string Name = Device.ById.empty() ? Device.Path : Device.ById;
    std::fprintf(Out, "  %s%s\n", Name.c_str(), Device.ById.empty() ? "" : (" -> " + Device.Path).c_str());
    auto It = PortOf.find(Device.Path);
    if (It != PortOf.end())
      std::fprintf(Out, "      is COM%d\n", It->second);
    else if (FreePort)
      std::fprintf(Out, "      to make it COM%d, add this line to the ports file:  COM%d=%s\n", FreePort, FreePort,
                   Name.c_str());
    else
      std::fprintf(Out, "      to give it a COM number, add a line COM<n>=%s to the ports file\n", Name.c_str());
  }
  // Tried last, so the ports are listed even when the library cannot be loaded; the failure then
  // becomes the last line and the exit code.
  try {
    LoadSerlib();
    std::fprintf(Out, "Serial library: %s\n", Canonical(LoadedSerlibPath()).c_str());
    return 0;
  } catch (const Exception& E) {
    std::fprintf(Out, "Serial library: %s\n", Cp1252ToUtf8(E.Message()).c_str());
    return 1;
  }
}

// Checks every assignment before writing the first, so one bad value among several leaves the
// store untouched. Writing stops at the first failure; the assignments before it are already
// stored and echoed.
int SetSettings(const std::vector<std::string>& Assignments, std::FILE* Out, std::FILE* Err) {
  std::vector<std::pair<const TSettingDef*, std::string>> Checked;
  for (const std::string& A : Assignments) {
    const std::size_t Eq = A.find('=');
    // The text is split at the first equals sign, so a value may contain more of them: "A=b=c" is
    // the name "A" with the value "b=c".
    const TSettingDef* Def = Eq == std::string::npos ? nullptr : FindSetting(A.substr(0, Eq));
    if (!Def) {
      std::fprintf(Err, "quorvane: %s: %s; the settings are:\n%s", A.c_str(),
                   Eq == std::string::npos ? "give NAME=VALUE" : "no such setting", ValidSettings().c_str());
      return 2;
    }
    std::string Stored, Problem;
    if (!CheckSetting(*Def, A.substr(Eq + 1), Stored, Problem)) {
      // Name and Values are printed with an explicit length, since their data need not end in a
      // null.
      std::fprintf(Err, "quorvane: %s: %s; %.*s is %.*s\n", A.c_str(), Problem.c_str(), int(Def->Name.size()),
                   Def->Name.data(), int(Def->Values.size()), Def->Values.data());
      return 2;
    }
    Checked.emplace_back(Def, Stored);
  }
  for (const auto& [Def, Stored] : Checked) {
    try {
      // Writes the form CheckSetting produced rather than the text typed, and the echo below shows
      // that same form.
      WriteSetting(*Def, Stored);
    } catch (const Exception& E) {
      std::fprintf(Err, "quorvane: %s not stored: %s\n", std::string(Def->Name).c_str(),
                   Cp1252ToUtf8(E.Message()).c_str());
      return 1;
    }
    std::fprintf(Out, "%s=%s\n", std::string(Def->Name).c_str(), Cp1252ToUtf8(Stored).c_str());
  }
  // Most settings are read again before the next burst; some only at start.
  std::string AtStart;
  std::size_t AtStartCount = 0;
  for (const auto& [Def, Stored] : Checked)
    if (Def->AtStart) AtStart += (AtStartCount++ ? ", " : "") + std::string(Def->Name);
  // With two assignments of which one is read at start, AtStartCount is 1 and the last message
  // names that one; 0 or 2 would pick one of the plain messages.
  if (AtStartCount == 0)
    std::fprintf(Out, "Stored; a running driver takes it at its next scan.\n");
  else if (AtStartCount == Checked.size())
    std::fprintf(Out, "Stored; a running driver takes it at its next start.\n");
  else
    std::fprintf(Out, "Stored; a running driver takes %s at its next start, the rest at its next scan.\n",
                 AtStart.c_str());
  return 0;
}

int ShowSettings(std::FILE* Out, std::FILE* Err) {
  // Where each value comes from: the user's store, a system-wide file, or
  // the built-in default.
  HKEY Key = 0;
  // A key that cannot be opened is no error here: no value is then reported as the user's own.
  const bool HaveKey = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brastovel\\Quorvane", 0, KEY_READ, &Key) ==
                       ERROR_SUCCESS;
  // Asks in order of precedence, the user's value before the system-wide one. The query passes no
  // buffers because only the value's existence matters.
  auto Source = [&](std::string_view Name) -> std::string {
    const std::string N(Name);
    if (HaveKey && RegQueryValueExA(Key, N.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
      return "yours";
    if (RegStore::SystemDefaultValue("Software\\Brastovel\\Quorvane", N)) return "system-wide";
    return "default";
  };
  int Code = 0;
  try {
    for (const TSettingDef& Def : SettingDefs()) {
      std::string Problem;
      const std::string Value = ReadSetting(Def, &Problem);
      std::string From = Source(Def.Name);
      // The stored value exists, so Source would credit it to the user or the system; the origin
      // is replaced because that value is not the one in use.
      if (!Problem.empty()) From = "default; the stored value is not valid";
      std::fprintf(Out, "%-28s (%s)\n", (std::string(Def.Name) + "=" + Cp1252ToUtf8(Value)).c_str(), From.c_str());
    }
    const TPortSettings P = LoadPortSettings();
    // The port settings are not part of the table loop above, so they are listed by name here.
    // Source looks up the same names, which must therefore match the stored value names.
    const std::pair<const char*, std::int32_t> Port[] = {{"ComPort", P.ComPort}, {"BaudRate", P.BaudRate},
                                                         {"DataBits", P.DataBits}, {"StopBits", P.StopBits},
                                                         {"Parity", P.Parity}, {"FlowControl", P.FlowControl}};
    for (const auto& [Name, Value] : Port)
      std::fprintf(Out, "%-28s (%s)\n", (std::string(Name) + "=" + std::to_string(Value)).c_str(),
                   Source(Name).c_str());
  } catch (const Exception& E) {
    std::fprintf(Err, "quorvane: %s\n", Cp1252ToUtf8(E.Message()).c_str());
    Code = 1;
  }
  // Placed after the try block so the key is closed on success and after a caught Exception alike.
  if (HaveKey) RegCloseKey(Key);
  return Code;
}
