// Soak: the real program, on a private Xvfb, takes a mebibyte of mixed scans
// (plain text, key names, counts, groups) from a pseudo-terminal at the pace
// of a 115200-baud line and types them into quorvane-keyrec. The window must
// get exactly the expected keys, no key or modifier may stay down, and the
// program's resident memory must stay flat once it has warmed up.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.h"
#include "tests/support/keyrec/keyrec_stream.h"
#include "tests/support/x11/x11_harness.h"
// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// QUORVANE_SOAK_BYTES changes the amount, for a longer soak or a quick look.
std::size_t TotalBytes() {
  const char* Env = std::getenv("QUORVANE_SOAK_BYTES");
  return Env && *Env ? std::stoul(Env) : std::size_t{1} << 20;
}
// 115200 baud, 8N1: ten bits a character.
constexpr std::chrono::nanoseconds ByteTime(1'000'000'000LL * 10 / 115200);
// QUORVANE_SOAK_KEYMAP makes another client change the keyboard map while
// the scans are typed: "remap" rewrites one key the scans never use and the
// modifier map (each to what it was, so every client gets a MappingNotify
// and reloads its map), "setxkbmap" loads the whole layout again. A new
// layout takes back every spare key code, so with "setxkbmap" the scans hold
// only characters the layout has.
std::string KeymapChurn() {
  const char* Env = std::getenv("QUORVANE_SOAK_KEYMAP");
  return Env ? Env : "";
}

// serlib ends a burst after this much silence; it is set well above the
// writer's own scheduling hiccups so that a scan is never split, and the
// pause between scans is longer still, so scans never run together either
// unless the program is still typing the previous one.
// QUORVANE_SOAK_GAP_MS changes it: a gap of a few milliseconds splits
// scans wherever the writer pauses, which the writer must make harmless.
int GapMs() {
  const char* Env = std::getenv("QUORVANE_SOAK_GAP_MS");
  return Env && *Env ? std::stoi(Env) : 100;
}
std::chrono::milliseconds PauseBetweenScans() { return std::chrono::milliseconds(GapMs() + 50); }
constexpr long RssGrowthBoundKb = 4 * 1024;


// What the window shows for its key presses: the text a press types, or
// <Keysym> for keys that type nothing printable, and <C-keysym>/<A-keysym>
// for presses with Ctrl or Alt held. Modifier presses show nothing.
bool IsModifier(const std::string& Keysym) {
  static const char* const Names[] = {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L",
                                      "Alt_R",   "Meta_L",  "Meta_R",    "ISO_Level3_Shift",
                                      "ISO_Level5_Shift", "Mode_switch"};
  for (const char* N : Names)
    if (Keysym == N) return true;
  return false;
}

std::string RenderPress(const KeyrecEvent& E) {
  if (!E.Press || IsModifier(E.Keysym)) return "";
  if (E.State & (ControlMask | Mod1Mask))
    return std::string("<") + ((E.State & ControlMask) ? "C-" : "") + ((E.State & Mod1Mask) ? "A-" : "") + E.Keysym +
           ">";
  bool Printable = !E.Text.empty();
  for (unsigned char C : E.Text)
    if (C < 0x20 || C == 0x7F) Printable = false;
  return Printable ? E.Text : "<" + E.Keysym + ">";
}

// A deterministic stream of scans in Windows-1252 and, built alongside and
// without the program's code, what the window must show for each. Every scan
// is complete in itself (groups closed, braces closed, modifiers released by
// the end), so scans that arrive together in one burst type the same.
class ScanSource {
 public:
  struct Scan {
    std::string Wire;
    std::string Shown;
    // Where each item of Wire ends. Each item is complete in itself, so a
    // scan that reaches the program as two bursts split between items types
    // the same; split inside one ("+" then "c") it would not.
    std::vector<std::size_t> ItemEnds;
  };

  explicit ScanSource(bool LayoutOnly = false) : LayoutOnly(LayoutOnly) {}

  std::vector<Scan> Make(std::size_t Total) {
    std::vector<Scan> Out;
    std::size_t Bytes = 0;
    while (Bytes < Total) {
      Scan S;
      std::size_t Want = Pick(1000, 9000);
      while (S.Wire.size() < Want) {
        Item(S);
        S.ItemEnds.push_back(S.Wire.size());
      }
      if (Pick(0, 1)) Add(S, "\r\n", "<Return><C-Return>");
      Bytes += S.Wire.size();
      Out.push_back(std::move(S));
    }
    // The end mark; F12 occurs nowhere else.
    Add(Out.back(), "{F12}", "<F12>");
    for (Scan& S : Out)
      if (S.ItemEnds.empty() || S.ItemEnds.back() != S.Wire.size()) S.ItemEnds.push_back(S.Wire.size());
    return Out;
  }

 private:
  std::size_t Pick(std::size_t Low, std::size_t High) { return Low + Random() % (High - Low + 1); }
  template <class T, std::size_t N>
  const T& OneOf(const T (&Items)[N]) {
    return Items[Random() % N];
  }
  static void Add(Scan& S, const std::string& Wire, const std::string& Shown) {
    S.Wire += Wire;
    S.Shown += Shown;
  }
  static std::string Repeat(const std::string& S, std::size_t N) {
    std::string Out;
    while (N--) Out += S;
    return Out;
  }
  char Lower() { return static_cast<char>('a' + Random() % 26); }

  // Plain text: letters, digits and the US layout's punctuation, none of it
  // syntax, now and then an accented letter that the layout lacks.
  void Word(Scan& S) {
    static const std::string Plain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !\"#$&'*,-./:;<=>?@[\\]_`|";
    static const std::string Accented = "\xE0\xE9\xE8\xE7\xFC\xF6\xE4\xDF\xC9\xA3";
    std::size_t N = Pick(1, 14);
    for (std::size_t i = 0; i < N; ++i) {
      char C = Random() % 40 == 0 && !LayoutOnly ? Accented[Random() % Accented.size()] : Plain[Random() % Plain.size()];
      Add(S, std::string(1, C), Cp1252ToUtf8(std::string(1, C)));
    }
  }

  // A braced count in one of the accepted spellings, with its value.
  std::pair<std::string, std::size_t> Count() {
    std::size_t N = Pick(0, 4);
    switch (Random() % 6) {
      case 0: return {"$" + std::to_string(N), N};
      case 1: return {"x" + std::to_string(N), N};
      case 2: return {"0X" + std::to_string(N), N};
      case 3: return {"+" + std::to_string(N), N};
      case 4: return {"0" + std::to_string(N), N};
      default: return {std::to_string(N), N};
    }
  }

  void Item(Scan& S) {
    struct Named {
      const char* Name;
      const char* Keysym;
    };
    static const Named Keys[] = {
        {"TAB", "Tab"},         {"ENTER", "Return"},   {"LEFT", "Left"},     {"RIGHT", "Right"},
        {"UP", "Up"},           {"DOWN", "Down"},      {"HOME", "Home"},     {"END", "End"},
        {"PGUP", "Prior"},      {"PGDN", "Next"},      {"INS", "Insert"},    {"DEL", "Delete"},
        {"DELETE", "Delete"},   {"BS", "BackSpace"},   {"BKSP", "BackSpace"}, {"BACKSPACE", "BackSpace"},
        {"ESC", "Escape"},      {"ESCAPE", "Escape"},  {"F1", "F1"},         {"F5", "F5"},
        {"F10", "F10"},         {"F11", "F11"},        {"tab", "Tab"},       {"Home", "Home"},
    };
    static const char* const Literal[] = {"+", "^", "%", "~", "(", ")"};
    switch (Random() % 16) {
      case 0: case 1: case 2: case 3: case 4: case 5: case 6:
        return Word(S);
      case 7: {  // a named key, upper or mixed case, with or without a count
        const Named& K = OneOf(Keys);
        if (Random() % 2) return Add(S, std::string("{") + K.Name + "}", std::string("<") + K.Keysym + ">");
        auto [Text, N] = Count();
        return Add(S, std::string("{") + K.Name + " " + Text + "}", Repeat(std::string("<") + K.Keysym + ">", N));
      }
      case 8:  // Enter in its three spellings, and a plain Tab
        switch (Random() % 4) {
          case 0: return Add(S, "~", "<Return>");
          case 1: return Add(S, "\r", "<Return>");
          case 2: return Add(S, "\t", "<Tab>");
          default: return Add(S, "{ENTER}", "<Return>");
        }
      case 9: {  // Shift over a group, then one more letter outside it
        std::string Letters;
        for (std::size_t i = Pick(1, 6); i > 0; --i) Letters += Lower();
        char After = Lower();
        std::string Upper = Letters;
        for (char& C : Upper) C = static_cast<char>(C - 'a' + 'A');
        return Add(S, "+(" + Letters + ")" + After, Upper + After);
      }
      case 10: {  // Shift for one key
        char C = Lower();
        return Add(S, std::string("+") + C, std::string(1, static_cast<char>(C - 'a' + 'A')));
      }
      case 11: {  // Ctrl or Alt chords, alone, with Shift, over a group
        char C = Lower(), D = Lower();
        switch (Random() % 4) {
          case 0: return Add(S, std::string("^") + C, std::string("<C-") + C + ">");
          case 1: return Add(S, std::string("%") + C, std::string("<A-") + C + ">");
          case 2:
            return Add(S, std::string("^+") + C, std::string("<C-") + static_cast<char>(C - 'a' + 'A') + ">");
          default:
            return Add(S, std::string("^(") + C + D + ")", std::string("<C-") + C + "><C-" + D + ">");
        }
      }
      case 12: {  // one character in braces: upper-cased, or a syntax character typed as itself
        if (Random() % 2) {
          const char* L = OneOf(Literal);
          return Add(S, std::string("{") + L + "}", L);
        }
        char C = Lower();
        std::string Up(1, static_cast<char>(C - 'a' + 'A'));
        if (Random() % 2) return Add(S, std::string("{") + C + "}", Up);
        auto [Text, N] = Count();
        return Add(S, std::string("{") + C + " " + Text + "}", Repeat(Up, N));
      }
      case 13:  // the literal braces
        return Random() % 2 ? Add(S, "{{}", "{") : Add(S, "{}}", "}");
      case 14: {  // a digit repeated
        char C = static_cast<char>('0' + Random() % 10);
        auto [Text, N] = Count();
        return Add(S, std::string("{") + C + " " + Text + "}", Repeat(std::string(1, C), N));
      }
      default: {  // a scan-like code: digits then a Tab
        std::string Code;
        for (std::size_t i = Pick(8, 13); i > 0; --i) Code += static_cast<char>('0' + Random() % 10);
        return Add(S, Code + "{TAB}", Code + "<Tab>");
      }
    }
  }

  bool LayoutOnly;
  std::mt19937 Random{20261215};
};

// Another client changing the keyboard map now and then, on a thread of its
// own, until destroyed.
class KeymapChanger {
 public:
  KeymapChanger(const PrivateXvfb& Server, const std::string& Mode) : Server(Server), Mode(Mode) {
    if (!Mode.empty()) Worker = std::thread([this] { Loop(); });
  }
  ~KeymapChanger() {
    {
      std::lock_guard G(Lock);
      Stopping = true;
    }
    Wake.notify_all();
    if (Worker.joinable()) Worker.join();
  }
  int Changes() const { return Count; }

 private:
  void Loop() {
    Display* Dpy = XOpenDisplay(Server.Name().c_str());
    if (!Dpy) return;
    std::mt19937 Random(7);
    KeyCode Pause = XKeysymToKeycode(Dpy, XK_Pause);
    std::unique_lock G(Lock);
    while (!Wake.wait_for(G, std::chrono::milliseconds(20 + Random() % 300), [&] { return Stopping; })) {
      G.unlock();
      if (Mode == "setxkbmap") {
        Server.Run("setxkbmap", {"us"});
      } else if (Random() % 3 == 0) {
        // Refused (MappingBusy) while a modifier is down; the next try may land.
        XModifierKeymap* Map = XGetModifierMapping(Dpy);
        XSetModifierMapping(Dpy, Map);
        XFreeModifiermap(Map);
      } else if (Pause) {
        KeySym Sym = XK_Pause;
        XChangeKeyboardMapping(Dpy, Pause, 1, &Sym, 1);
      }
      XSync(Dpy, False);
      ++Count;
      G.lock();
    }
    G.unlock();
    XCloseDisplay(Dpy);
  }

  const PrivateXvfb& Server;
  std::string Mode;
  std::mutex Lock;
  std::condition_variable Wake;
  bool Stopping = false;
  std::atomic<int> Count{0};
  std::thread Worker;
};

// Where two renderings first differ, with some context, for the failure.
std::string FirstDifference(const std::string& Got, const std::string& Want) {
  std::size_t i = 0;
  while (i < Got.size() && i < Want.size() && Got[i] == Want[i]) ++i;
  std::size_t From = i > 60 ? i - 60 : 0;
  return "first difference at " + std::to_string(i) + " of " + std::to_string(Want.size()) + "\n  got:  " +
         Got.substr(From, 140) + "\n  want: " + Want.substr(From, 140);
}

TEST(soak, MebibyteOfMixedScansAtSerialPaceIsTypedExactlyWithFlatMemory) {
  const std::string Churn = KeymapChurn();
  std::vector<ScanSource::Scan> Scans = ScanSource(Churn == "setxkbmap").Make(TotalBytes());
  std::string Expected;
  std::size_t WireBytes = 0;
  for (const auto& S : Scans) {
    Expected += S.Shown;
    WireBytes += S.Wire.size();
  }

  PrivateXvfb Server;
  Server.SetLayout("us");
  std::string Shown;
  std::map<unsigned, bool> Down;
  bool EndSeen = false;
  // Every key event with where the text stood, so that a difference can be
  // told apart: a key the window read with another keymap, or one that came
  // without the modifier it needed.
  std::vector<std::pair<std::size_t, std::string>> Raw;
  KeyrecStream Rec(Server.Name(), KEYREC_PATH, [&](const KeyrecEvent& E) {
    Down[E.Keycode] = E.Press;
    if (EndSeen) return;
    Raw.emplace_back(Shown.size(), std::string(E.Press ? "press " : "release ") + std::to_string(E.Keycode) + " " +
                                       E.Keysym + " state " + std::to_string(E.State));
    Shown += RenderPress(E);
    if (!E.Press && E.Keysym == "F12") EndSeen = true;
  });

  PseudoTerminal Port;
  std::filesystem::path Home = std::filesystem::temp_directory_path() / ("quorvane-soak-" + std::to_string(getpid()));
  std::filesystem::create_directories(Home / "config");
  pid_t Pid = StartProcess(QUORVANE_PATH, {},
                           {{"DISPLAY", Server.Name()},
                            {"SERLIB_COM1", Port.SlaveName()},
                            {"SERLIB_GAP_MS", std::to_string(GapMs())},
                            {"HOME", Home.string()},
                            {"XDG_CONFIG_HOME", (Home / "config").string()}},
                           (Home / "quorvane.log").string());
  struct Cleanup {
    pid_t Pid;
    std::filesystem::path Home;
    ~Cleanup() {
      StopProcess(Pid);
      std::error_code Ignored;
      std::filesystem::remove_all(Home, Ignored);
    }
  } Ending{Pid, Home};
  ASSERT_TRUE(WaitFor([&] { return HoldsOpen(Pid, Port.SlaveName()); }, std::chrono::seconds(20)))
      << "the program did not open its port";

  KeymapChanger Changer(Server, Churn);

  // The device: each scan's bytes leave on a fixed schedule, a character
  // time apart, written every millisecond in what has fallen due, up to the
  // end of the item it falls in; a stall of this thread is made up at once.
  // A stall longer than serlib's gap still ends the burst, which the
  // program rightly types as a text of its own: written in whole items, the
  // scan can only be split where that changes nothing (a "+c" split after
  // its "+" would type "c", its Shift released at the end of the first
  // burst).
  std::mutex Lock;
  std::condition_variable Progress;
  std::size_t Sent = 0;
  bool WriterDone = false;
  std::string WriterError;
  std::thread Writer([&] {
    try {
      auto Due = std::chrono::steady_clock::now();
      for (const auto& S : Scans) {
        std::size_t Done = 0;
        auto Start = Due;
        while (Done < S.Wire.size()) {
          auto Now = std::chrono::steady_clock::now();
          std::size_t Ready = std::min<std::size_t>(S.Wire.size(), (Now - Start) / ByteTime + 1);
          if (Ready > Done) Ready = *std::lower_bound(S.ItemEnds.begin(), S.ItemEnds.end(), Ready);
          if (Ready > Done) {
            Port.Write(S.Wire.substr(Done, Ready - Done));
            std::lock_guard G(Lock);
            Sent += Ready - Done;
            Done = Ready;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Due = std::max(std::chrono::steady_clock::now(), Start + static_cast<long>(S.Wire.size()) * ByteTime) +
              PauseBetweenScans();
        std::this_thread::sleep_until(Due);
      }
    } catch (const std::exception& E) {
      std::lock_guard G(Lock);
      WriterError = E.what();
    }
    std::lock_guard G(Lock);
    WriterDone = true;
    Progress.notify_all();
  });

  // Resident memory, sampled twice a second; the first tenth of the input
  // is the warm-up (spare key codes bound, buffers grown).
  long WarmRss = -1, PeakRss = -1, StartRss = ProcStatusKb(Pid, "VmRSS");
  {
    std::unique_lock G(Lock);
    while (!WriterDone) {
      Progress.wait_for(G, std::chrono::milliseconds(500));
      long Rss = ProcStatusKb(Pid, "VmRSS");
      if (WarmRss < 0 && Sent >= WireBytes / 10) WarmRss = Rss;
      if (WarmRss >= 0) PeakRss = std::max(PeakRss, Rss);
    }
  }
  Writer.join();
  ASSERT_EQ(WriterError, "");

  // Whatever is still being typed must keep coming.
  bool Finished = Rec.WaitIdleBounded([&] { return EndSeen; }, std::chrono::seconds(30));
  long EndRss = ProcStatusKb(Pid, "VmRSS");
  PeakRss = std::max(PeakRss, EndRss);
  std::printf("soak: %d keymap changes by another client\n", Changer.Changes());
  std::printf("soak: %zu bytes in %zu scans, %zu shown; RSS start %ld kB, after warm-up %ld kB, peak %ld kB, end %ld kB\n",
              WireBytes, Scans.size(), Expected.size(), StartRss, WarmRss, PeakRss, EndRss);

  // The handler writes these on the stream's thread: copy them under its lock.
  std::string Got;
  std::vector<std::pair<std::size_t, std::string>> Events;
  std::vector<unsigned> LeftDown;
  Rec.WaitIdleBounded(
      [&] {
        Got = Shown;
        Events = Raw;
        for (const auto& [Code, IsDown] : Down)
          if (IsDown) LeftDown.push_back(Code);
        return true;
      },
      std::chrono::seconds(1));
  EXPECT_TRUE(Finished) << "the end mark never arrived";
  EXPECT_EQ(Rec.FocusLosses(), 0) << "something took the focus (a message box?)";
  if (Got != Expected) {
    std::size_t At = 0;
    while (At < Got.size() && At < Expected.size() && Got[At] == Expected[At]) ++At;
    std::string Near;
    for (const auto& [Offset, Line] : Events)
      if (Offset + 12 >= At && Offset <= At + 2) Near += "  " + Line + "\n";
    ADD_FAILURE() << FirstDifference(Got, Expected) << "\nkey events there:\n" << Near;
  }
  EXPECT_TRUE(LeftDown.empty()) << LeftDown.size() << " keys left down, the first " << LeftDown.front();
  EXPECT_EQ(Server.Modifiers(), 0u) << "no modifier left down";
  ASSERT_GT(WarmRss, 0);
  EXPECT_LE(PeakRss - WarmRss, RssGrowthBoundKb) << "resident memory grew after warm-up";
}

}  // namespace
