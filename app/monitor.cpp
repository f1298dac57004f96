#include "app/monitor.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

#include "keys/keysend.h"
#include "platform/keyboard/keyboard.h"
#include "platform/runtime/runtime.h"
#include "serial/port_failure.h"
#include "serial/port_settings.h"
#include "serial/scan.h"
#include "serial/serlib_import.h"
#include "serlib/port_map.h"
#include "serlib/serlib.h"

namespace {

// Stands for a character typed through a key of its own (a spare key code
// on the desktop), which the US keyboard does not have.
constexpr BYTE CharacterKey = 0xE7;

// Key codes of the US layout, which the lines show whatever layout the
// desktop has: the monitor runs without one. NUL and the C1 controls have no
// key, as on the desktop.
WORD MonitorKeyScan(char32_t c) {
  if (c == 0 || (c >= 0x80 && c < 0xA0)) return NoKey;
  const SHORT Key = UsKeyScan(c);
  return Key == -1 ? CharacterKey : static_cast<WORD>(Key);
}

// Writes what SendKeys would do as a line of key names.
class TKeyLine final : public TKeyOutput {
 public:
  void KeyEvent(BYTE Vk, BYTE, DWORD Flags) override {
    const bool Up = Flags & KEYEVENTF_KEYUP;
    const int Mod = Vk == VK_SHIFT ? 0 : Vk == VK_CONTROL ? 1 : Vk == VK_MENU ? 2 : -1;
    if (Mod >= 0) {
      // A modifier pressed and released with no key between is typed alone.
      if (Up && Down[Mod] && Alone[Mod]) Add(Mod == 0 ? "Shift" : Mod == 1 ? "Ctrl" : "Alt");
      Down[Mod] = !Up;
      Alone[Mod] = !Up;
      return;
    }
    if (Up) return;
    Alone[0] = Alone[1] = Alone[2] = false;
    const BYTE Mods = static_cast<BYTE>((Down[0] ? 0x01 : 0) | (Down[1] ? 0x02 : 0) | (Down[2] ? 0x04 : 0));
    Add(ChordName(Mods, Vk, Vk == CharacterKey ? LastChar : 0));
  }
  WORD KeyScan(char32_t Ch) override {
    LastChar = Ch;
    return MonitorKeyScan(Ch);
  }
  void Message(std::string_view Text) override { Add("[box \"" + std::string(Text) + "\"]"); }
  void ToggleNumLock() override { Add("NumLock"); }
  void Refused(const std::string& Chord) override { Add("[refused " + Chord + "]"); }

  void Add(const std::string& Token) { Line += (Line.empty() ? "" : " ") + Token; }
  std::string Line;

 private:
  bool Down[3] = {}, Alone[3] = {};
  char32_t LastChar = 0;
};

// The text as a terminal can show it safely: control characters escaped.
std::string Shown(const std::u32string& Text) {
  std::string Out = "\"";
  for (char32_t c : Text) {
    char Esc[16];
    if (c == U'\r') {
      Out += "\\r";
    } else if (c == U'\n') {
      Out += "\\n";
    } else if (c == U'\t') {
      Out += "\\t";
    } else if (c == U'"' || c == U'\\') {
      Out += '\\';
      Out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(Esc, sizeof Esc, "\\x%02X", static_cast<unsigned>(c));
      Out += Esc;
    } else if (c >= 0x80 && c < 0xA0) {
      std::snprintf(Esc, sizeof Esc, "\\u%04X", static_cast<unsigned>(c));
      Out += Esc;
    } else {
      Out += CodePointToUtf8(c);
    }
  }
  return Out + "\"";
}

std::string Now() {
  timeval Tv;
  gettimeofday(&Tv, nullptr);
  tm Local;
  localtime_r(&Tv.tv_sec, &Local);
  char Text[32];
  std::snprintf(Text, sizeof Text, "%02d:%02d:%02d.%03ld", Local.tm_hour, Local.tm_min, Local.tm_sec,
                static_cast<long>(Tv.tv_usec / 1000));
  return Text;
}

// The process id of a running driver that holds Device open, or 0.
long DriverHolding(const std::string& Device) {
  struct stat Wanted;
  if (stat(Device.c_str(), &Wanted) != 0 || !S_ISCHR(Wanted.st_mode)) return 0;
  DIR* Proc = opendir("/proc");
  if (!Proc) return 0;
  long Found = 0;
  const long Self = getpid();
  while (dirent* Entry = readdir(Proc)) {
    if (!std::isdigit(static_cast<unsigned char>(Entry->d_name[0]))) continue;
    const long Pid = std::atol(Entry->d_name);
    if (Pid == Self) continue;
    std::string Name;
    std::getline(std::ifstream(std::string("/proc/") + Entry->d_name + "/comm"), Name);
    if (Name != "quorvane") continue;
    const std::string Fds = std::string("/proc/") + Entry->d_name + "/fd";
    DIR* Dir = opendir(Fds.c_str());
    if (!Dir) continue;
    while (dirent* Fd = readdir(Dir)) {
      struct stat St;
      if (Fd->d_name[0] != '.' && stat((Fds + "/" + Fd->d_name).c_str(), &St) == 0 && S_ISCHR(St.st_mode) &&
          St.st_rdev == Wanted.st_rdev)
        Found = Pid;
    }
    closedir(Dir);
    if (Found) break;
  }
  closedir(Proc);
  return Found;
}

std::mutex OutputLock;  // a line is written whole before the program ends

// Ends the process with 0 on SIGINT or SIGTERM, between lines.
void* SignalWatcher(void* Set) {
  int Signal = 0;
  sigwait(static_cast<sigset_t*>(Set), &Signal);
  OutputLock.lock();
  std::fflush(nullptr);
  std::_Exit(0);
}

const char* EncodingName(TEncoding E) {
  return E == TEncoding::Utf8 ? "utf-8" : E == TEncoding::Auto ? "auto" : "windows-1252";
}

}  // namespace

std::string MonitorLine(const std::string& Time, const std::string& Burst, const TScanSettings& Settings) {
  std::string Line = Time + " |";
  for (unsigned char b : Burst) {
    char Hex[4];
    std::snprintf(Hex, sizeof Hex, " %02X", b);
    Line += Hex;
  }
  const TDecodedBurst Decoded = DecodeBurst(Burst, Settings.Encoding);
  Line += " | " + Shown(Decoded.Text);
  if (Settings.Encoding == TEncoding::Auto) Line += Decoded.Utf8 ? " (utf-8)" : " (windows-1252)";
  TKeyLine Keys;
  TSendOptions Options;
  Options.Mode = Settings.Mode;
  Options.Chords = Settings.Chords;
  Options.Output = &Keys;
  TSendReport Report;
  try {
    SendKeys(Decoded.Text, false, Options, &Report);
  } catch (const Exception& E) {
    Keys.Add("[error \"" + Cp1252ToUtf8(E.Message()) + "\": the rest of the scan is dropped]");
  }
  if (Report.DroppedControls)
    Keys.Add("[dropped " + std::to_string(Report.DroppedControls) + " control character" +
             (Report.DroppedControls == 1 ? "]" : "s]"));
  return Line + " | " + Keys.Line;
}

int RunMonitor(int ComPort, std::FILE* Out) {
  TPortSettings Port;
  TScanSettings Scan;
  std::string Chords;
  try {
    Port = LoadPortSettings();
    Scan = LoadScanSettings();
    Chords = ReadSetting(*FindSetting("Chords"));
    LoadSerlib();
  } catch (const Exception& E) {
    std::fprintf(stderr, "quorvane: %s\n", Cp1252ToUtf8(E.Message()).c_str());
    return 1;
  }
  if (ComPort > 0) Port.ComPort = ComPort;
  const SerlibPortsFile File = ReadSerlibPortsFile([](const char* Name) -> const char* { return std::getenv(Name); });
  const std::string Device = SerlibDevicePath(Port.ComPort, File, [](const char* Name) -> const char* {
                               return std::getenv(Name);
                             }).Path;

  // Taken by the watcher thread alone, before the port is opened.
  static sigset_t Quit;
  sigemptyset(&Quit);
  sigaddset(&Quit, SIGINT);
  sigaddset(&Quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &Quit, nullptr);
  pthread_t Watcher;
  if (pthread_create(&Watcher, nullptr, SignalWatcher, &Quit) != 0) {
    pthread_sigmask(SIG_UNBLOCK, &Quit, nullptr);  // the signals still end it, with their own status
  } else {
    pthread_detach(Watcher);
  }

  const std::int32_t Handle =
      Serlib.as_Open(Port.ComPort, Port.BaudRate, Port.DataBits, Port.StopBits, Port.Parity, Port.FlowControl);
  if (Handle == 0) {
    const std::string Detail = PortFailureDetail();
    if (const long Driver = DriverHolding(Device)) {
      std::fprintf(stderr,
                   "quorvane: COM%d (%s) is held by the driver running as process %ld; end it with "
                   "\"Desativar\" to watch the port here\n",
                   Port.ComPort, Device.c_str(), Driver);
    } else {
      std::fprintf(stderr, "quorvane: %s\n",
                   Cp1252ToUtf8("N\xE3o \xE9 poss\xEDvel acessar porta de comunica\xE7\xE3o " + IntToStr(Port.ComPort))
                       .c_str());
      if (!Detail.empty()) std::fprintf(stderr, "quorvane: %s\n", Cp1252ToUtf8(Detail).c_str());
    }
    return 1;
  }
  std::fprintf(stderr,
               "quorvane: watching COM%d (%s), %d baud; Encoding=%s Mode=%s Chords=%s; nothing is typed; "
               "Ctrl+C ends\n",
               Port.ComPort, Device.c_str(), Port.BaudRate, EncodingName(Scan.Encoding),
               Scan.Mode == TKeyMode::Text ? "text" : "keys", Cp1252ToUtf8(Chords).c_str());
  for (;;) {
    // serlib waits here for the first byte of a burst.
    if (!(Serlib.as_CharReady(Handle) & 0xFF)) {
      usleep(20000);  // a hung-up line answers at once: do not spin on it
      continue;
    }
    const std::string Time = Now();
    std::string Burst;
    while (Serlib.as_CharReady(Handle) & 0xFF) Burst += Serlib.as_GetChar(Handle);
    // Settings changed meanwhile (quorvane --set) apply, as in the driver.
    const std::string Line = MonitorLine(Time, Burst, CurrentScanSettings());
    std::lock_guard G(OutputLock);
    std::fprintf(Out, "%s\n", Line.c_str());
    std::fflush(Out);
  }
}
