/*
 * Runs a private sway and its seat keyboard as child processes, and wev as a recording client.
 * Tests reach sway through swaymsg, and the keyboard through a pipe that takes its commands.
 * Answers come back through log files in the session's folder: a wait counts matching lines before
 * it acts and polls until there are more. The recorder likewise parses wev's log afresh at each
 * call and keeps no parse state between calls. A recorder needs a session that is already up, and
 * its log lies in that session's folder, so the session should outlive it.
 */
#include "tests/support/sway/sway_harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// The uid sway runs as when the tests run as root.
constexpr uid_t SwayUid = 4711;

// Compares at position 0 only, so a prefix in the middle of a line does not count. A last line
// still without its line feed is counted too.
std::size_t CountLines(const std::string& Text, const std::string& Prefix) {
  std::size_t N = 0;
  std::istringstream In(Text);
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind(Prefix, 0) == 0) ++N;
  return N;
}

// A JSON string literal for Text (only what window titles need).
std::string JsonString(const std::string& Text) {
  // Quotes and backslashes get a backslash in front, so a"b becomes "a\"b". Control characters
  // pass unchanged.
  std::string Out = "\"";
  for (char C : Text) {
    if (C == '"' || C == '\\') Out += '\\';
    Out += C;
  }
  return Out + "\"";
}

}  // namespace

// Brings things up in the order they depend on each other: folders, config, sway, then the
// keyboard, which needs a compositor to connect to.
SwaySession::SwaySession() {
  Dir = MakeTestDir();
  RuntimeDir = Dir + "/runtime";
  std::string Home = Dir + "/home";
  std::filesystem::create_directories(RuntimeDir);
  std::filesystem::create_directories(Home);
  chmod(RuntimeDir.c_str(), 0700);
  bool Root = geteuid() == 0;
  if (Root) {
    // Every folder above the runtime folder must be traversable by sway's uid.
    chmod(Dir.c_str(), 0711);
    // sway creates its sockets in the runtime folder after it has changed uid, so that uid must
    // own it.
    if (chown(RuntimeDir.c_str(), SwayUid, SwayUid) != 0 || chown(Home.c_str(), SwayUid, SwayUid) != 0)
      throw std::runtime_error("cannot hand the session folders to uid 4711");
  }
  std::string Config = Dir + "/config";
  {
    std::ofstream Out(Config);
    Out << "output HEADLESS-1 resolution 1024x768\n";
    // No X display of sway's own: the tests need none, and a lazily started
    // XWayland takes a display number on a shared machine, where another's
    // client may reach it, and can outlive a sway ended mid-start.
    Out << "xwayland disable\n";
  }
  // The config is written under the test's uid but may be read under sway's, so it must be
  // readable by others.
  chmod(Config.c_str(), 0644);
  // Choosing the IPC path here, and passing it as SWAYSOCK to sway and its clients alike, spares a
  // search for the name sway would make up.
  Socket = RuntimeDir + "/sway-ipc.sock";

  std::map<std::string, std::string> Env = {{"XDG_RUNTIME_DIR", RuntimeDir},
                                            {"WLR_BACKENDS", "headless"},
                                            {"WLR_RENDERER", "pixman"},
                                            {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                            {"SWAYSOCK", Socket},
                                            {"HOME", Home},
                                            {"DISPLAY", ""},
                                            {"WAYLAND_DISPLAY", ""}};
  std::vector<std::string> Args = {"-c", Config};
  std::string Program = "sway";
  if (Root) {
    // setpriv changes the ids and then executes sway in its own place, so SwayPid is sway's own
    // process id in this case too.
    Program = "setpriv";
    Args = {"--reuid=" + std::to_string(SwayUid), "--regid=" + std::to_string(SwayUid), "--clear-groups", "sway", "-c",
            Config};
  }
  SwayPid = StartProcess(Program, Args, Env, Dir + "/sway.log");
  bool Up = WaitFor(
      [&] {
        // A zero timeout only asks whether sway has already exited; if so, there is no point in
        // running swaymsg.
        if (WaitExit(SwayPid, std::chrono::milliseconds(0))) return false;
        // this-> is needed: the local Env, meant for sway itself, hides the method that gives the
        // environment for clients.
        return RunToEnd("swaymsg", {"-t", "get_version"}, this->Env(), Dir + "/swaymsg.log") == 0;
      },
      std::chrono::seconds(20));
  if (Up) {
    int Fds[2];
    // Close-on-exec keeps the write end out of children started later. A copy held there would
    // keep the keyboard from seeing end of input when this process closes its own.
    if (pipe2(Fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    KeyboardPid = StartProcess(SEAT_KEYBOARD_PATH, {}, this->Env(), Dir + "/seat-keyboard.log", Fds[0]);
    close(Fds[0]);
    KeyboardInput = Fds[1];
    // The first "keymap" line shows that the seat has a keyboard and that its keymap reached a
    // client.
    Up = WaitFor([&] { return KeymapsSent() > 0; }, std::chrono::seconds(20));
  }
  // The destructor does not run for a constructor that throws, so everything is undone here. The
  // logs are read first, as they go with the folder. KeyboardPid is still -1 if sway never
  // answered.
  if (!Up) {
    std::string Log = ReadWholeFile(Dir + "/sway.log") + ReadWholeFile(Dir + "/seat-keyboard.log");
    if (KeyboardInput >= 0) close(KeyboardInput);
    StopProcess(KeyboardPid);
    StopProcess(SwayPid);
    std::error_code Ignored;
    std::filesystem::remove_all(Dir, Ignored);
    throw std::runtime_error("sway did not start:\n" + Log);
  }
}

// Closing the pipe does not end the keyboard program, which stays on after end of input, so it is
// stopped by process id. The folder goes last, after the processes that write into it.
SwaySession::~SwaySession() {
  if (KeyboardInput >= 0) close(KeyboardInput);
  StopProcess(KeyboardPid);
  StopProcess(SwayPid);
  std::error_code Ignored;
  std::filesystem::remove_all(Dir, Ignored);
}

// Looks in the folder at each call, as the socket appears only once sway is running. Names with a
// dot are passed over, so wayland-1.lock is not taken for the socket wayland-1. If the folder
// cannot be read, the default name stays.
std::map<std::string, std::string> SwaySession::Env() const {
  // sway names its socket wayland-N in the runtime folder.
  std::string Display = "wayland-1";
  std::error_code Ec;
  for (const auto& E : std::filesystem::directory_iterator(RuntimeDir, Ec)) {
    std::string Name = E.path().filename().string();
    if (Name.rfind("wayland-", 0) == 0 && Name.find('.') == std::string::npos) Display = Name;
  }
  // Toolkit clients look for no accessibility bus: on a session bus one
  // would be started on demand, and it outlives the test.
  return {{"XDG_RUNTIME_DIR", RuntimeDir}, {"WAYLAND_DISPLAY", Display}, {"SWAYSOCK", Socket}, {"DISPLAY", ""},
          {"NO_AT_BRIDGE", "1"}};
}

// The same output file serves each call, so calls must not overlap. It is removed first so that
// old output cannot pass for new. A run that yields no exit code counts as -1 and throws.
std::string SwaySession::Msg(const std::vector<std::string>& Args) const {
  std::string Out = Dir + "/swaymsg.out";
  std::filesystem::remove(Out);
  int Rc = RunToEnd("swaymsg", Args, Env(), Out).value_or(-1);
  std::string Text = ReadWholeFile(Out);
  if (Rc != 0) throw std::runtime_error("swaymsg failed with " + std::to_string(Rc) + ": " + Text);
  return Text;
}

std::size_t SwaySession::KeymapsSent() const {
  return CountLines(ReadWholeFile(Dir + "/seat-keyboard.log"), "keymap ");
}

void SwaySession::SetLayout(const std::string& NewLayout) {
  // Setting the same layout again must not reach the wait below, which ends only when a further
  // keymap arrives.
  if (NewLayout == Layout) return;
  // Counted before the command, since the keymap may arrive while swaymsg is still running.
  std::size_t Before = KeymapsSent();
  Msg({"input", "type:keyboard", "xkb_layout", NewLayout});
  if (!WaitFor([&] { return KeymapsSent() > Before; }))
    throw std::runtime_error("the seat did not send the " + NewLayout + " keymap");
  Layout = NewLayout;
}

// The keyboard program prints "tapped" after a round trip to the compositor, so one more such line
// means that the press and release have been received.
void SwaySession::Tap(unsigned EvdevCode) {
  std::size_t Before = CountLines(ReadWholeFile(Dir + "/seat-keyboard.log"), "tapped");
  std::string Line = "tap " + std::to_string(EvdevCode) + "\n";
  if (write(KeyboardInput, Line.data(), Line.size()) != static_cast<ssize_t>(Line.size()))
    throw std::runtime_error("cannot reach the seat keyboard");
  if (!WaitFor([&] { return CountLines(ReadWholeFile(Dir + "/seat-keyboard.log"), "tapped") > Before; }))
    throw std::runtime_error("the seat keyboard did not tap the key");
}

bool SwaySession::HasWindow(const std::string& Name) const {
  // The closing quote is part of the search text, so "foo" does not match a window titled
  // "foobar".
  return Msg({"-t", "get_tree"}).find("\"name\": " + JsonString(Name)) != std::string::npos;
}

WevRecorder::WevRecorder(const SwaySession& Session) {
  // The object's address in the name keeps apart the logs of recorders that exist at the same
  // time.
  LogPath = Session.Folder() + "/wev-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log";
  // stdbuf -oL makes wev write line by line; into a file its output would otherwise be held back
  // in blocks and the waits would see it late.
  Pid = StartProcess("stdbuf", {"-oL", "wev", "-f", "wl_keyboard"}, Session.Env(), LogPath);
  if (!WaitFor([&] { return Log().find("] enter:") != std::string::npos; })) {
    std::string Text = Log();
    StopProcess(Pid);
    throw std::runtime_error("wev did not get the keyboard focus: " + Text);
  }
}

WevRecorder::~WevRecorder() { StopProcess(Pid); }

std::string WevRecorder::Log() const { return ReadWholeFile(LogPath); }

std::vector<KeyRecord> WevRecorder::Events() const {
  // A key event is two lines:
  //   [13:     wl_keyboard] key: serial: 39; time: 0; key: 10; state: 1 (pressed)
  //                         sym: eacute       (233), utf8: 'é'
  // and a modifiers event four, depressed/latched/locked in hexadecimal.
  std::vector<KeyRecord> Out;
  // Modifiers events come on lines of their own, so the last mask seen is carried forward to the
  // key events that follow.
  unsigned Depressed = 0;
  std::string Text = Log();
  std::size_t Pos = 0;
  auto NextLine = [&](std::string& Line) {
    if (Pos >= Text.size()) return false;
    std::size_t End = Text.find('\n', Pos);
    // wev may be in the middle of a line. Parsing stops there, and the next call reads the event
    // again from the start of the log.
    if (End == std::string::npos) return false;  // not complete yet
    Line = Text.substr(Pos, End - Pos);
    Pos = End + 1;
    return true;
  };
  std::string Line;
  while (NextLine(Line)) {
    if (Line.find("] modifiers:") != std::string::npos) {
      std::string D;
      if (!NextLine(D)) break;
      auto Colon = D.find("depressed:");
      if (Colon != std::string::npos) Depressed = static_cast<unsigned>(std::stoul(D.substr(Colon + 10), nullptr, 16));
      continue;
    }
    auto KeyAt = Line.find("] key:");
    if (KeyAt == std::string::npos) continue;
    std::string Sym;
    if (!NextLine(Sym)) break;
    // utf8 runs to the closing quote, which is on a later line when the
    // text holds a line feed.
    auto Complete = [&] {
      auto At = Sym.find("utf8: '");
      // The size check keeps the opening quote from being taken for the closing one. With empty
      // text the line ends in two quotes and is complete.
      return At != std::string::npos && Sym.size() > At + 7 && Sym.back() == '\'';
    };
    bool Whole = true;
    while (Whole && !Complete()) {
      std::string More;
      Whole = NextLine(More);
      Sym += "\n" + More;
    }
    if (!Whole) break;
    KeyRecord R;
    // The search starts behind the "] key:" heading, so it finds the key number and not the
    // heading itself. In the sample above, 10 becomes keycode 18.
    auto KeyNum = Line.find("key: ", KeyAt + 6);
    auto StateAt = Line.find("state: ");
    if (KeyNum == std::string::npos || StateAt == std::string::npos) continue;
    R.Keycode = static_cast<unsigned>(std::stoul(Line.substr(KeyNum + 5))) + 8;
    R.Press = Line.compare(StateAt + 7, 1, "1") == 0;
    auto SymAt = Sym.find("sym: ");
    auto Utf8At = Sym.find("utf8: '");
    if (SymAt == std::string::npos || Utf8At == std::string::npos) continue;
    std::istringstream Name(Sym.substr(SymAt + 5));
    Name >> R.Keysym;
    // Takes what lies between the quotes: 7 skips "utf8: '" and 1 drops the closing quote.
    R.Text = Sym.substr(Utf8At + 7, Sym.size() - 1 - (Utf8At + 7));
    R.State = Depressed;
    Out.push_back(R);
  }
  return Out;
}

std::vector<KeyRecord> WevRecorder::EventsThrough(const std::string& Keysym, int Count,
                                                  std::chrono::milliseconds Timeout) const {
  // Hands over functions, not results, so that each call of them sees the log as it has grown.
  return WaitEventsThrough([this] { return Events(); }, [this] { return Log(); }, Keysym, Count, Timeout);
}

// Each "depressed:" value starts the mask anew and the "latched:" value after it is added, so the
// last event wins: depressed 1 and latched 4 give 5.
unsigned WevRecorder::Modifiers() const {
  unsigned Mods = 0;
  std::istringstream In(Log());
  std::string Line;
  while (std::getline(In, Line)) {
    for (const char* Field : {"depressed:", "latched:"}) {
      auto At = Line.find(Field);
      if (At == std::string::npos) continue;
      unsigned V = static_cast<unsigned>(std::stoul(Line.substr(At + std::strlen(Field)), nullptr, 16));
      if (std::strcmp(Field, "depressed:") == 0) Mods = V;
      else Mods |= V;
    }
  }
  return Mods;
}
