// The keyboard seam on the desktop: one KeyPolicy over the first key injector
// that opens, used from whichever thread types (the reader).
#include "platform/desktop/keyboard/desktop_keyboard.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/desktop/keyboard/desktop_key_injector.h"
#include "platform/desktop/keyboard/desktop_key_policy.h"
#include "platform/desktop/session/desktop_session.h"
#include "platform/kernel/startup_backend.h"
#include "platform/keyboard/keyboard_backend.h"
#include "platform/runtime/runtime.h"

// Key injectors, each in a file of its own.
std::unique_ptr<KeyInjector> OpenX11KeyInjector();                      // xtest/
std::unique_ptr<KeyInjector> OpenWaylandKeyInjector(std::string* Why);  // virtual_keyboard/
std::unique_ptr<KeyInjector> OpenUinputKeyInjector(std::string* Why);   // uinput/
std::unique_ptr<KeyInjector> OpenPortalKeyInjector(std::string* Why);   // portal/

namespace {

using Clock = KeyPolicy::Clock;

struct InjectorEntry {
  const char* Name;         // for the option and the setting
  const char* Description;  // for the start-up line: "typing keys through ..."
  bool Wayland;             // for a Wayland session, else for X11
  // Null, with the reason for the user, when it cannot type here.
  std::unique_ptr<KeyInjector> (*Open)(std::string* Why);
};

// Every way of typing keys, in the order "auto" tries them for each kind of
// session. Adding one: its file, with an opener as above, and its line here.
const InjectorEntry Injectors[] = {
    {"virtual-keyboard", "the compositor's virtual keyboard", true, OpenWaylandKeyInjector},
    {"uinput", "a uinput keyboard (/dev/uinput)", true, OpenUinputKeyInjector},
    {"portal", "the desktop portal's remote desktop", true, OpenPortalKeyInjector},
    {"xtest", "XTest on the X display", false,
     [](std::string* Why) {
       auto Injector = OpenX11KeyInjector();
       if (!Injector && Why) *Why = "the X display cannot be opened or offers no XTest";
       return Injector;
     }},
};

const InjectorEntry* FindInjector(const std::string& Name) {
  for (const InjectorEntry& E : Injectors)
    if (Name == E.Name) return &E;
  return nullptr;
}

// The choice made at start-up ("auto" or a name), kept for the X11 path's
// later tries.
std::string& Choice() {
  static auto* C = new std::string("auto");
  return *C;
}

// Opens E for this session; null with the reason in Why.
std::unique_ptr<KeyInjector> OpenEntry(const InjectorEntry& E, bool Wayland, std::string& Why) {
  if (E.Wayland != Wayland) {
    Why = E.Wayland ? "it types on Wayland desktops, and this session is X11"
                    : "it types into X programs only, and this session is Wayland (run with --x11)";
    return nullptr;
  }
  Why.clear();
  auto Injector = E.Open(&Why);
  if (!Injector && Why.empty()) Why = "it cannot be opened";
  return Injector;
}

// The injector Name picks ("auto": the first of this session's that opens),
// with the entry that opened; the reason for the user when none did.
std::pair<std::unique_ptr<KeyInjector>, const InjectorEntry*> OpenChosen(const std::string& Name, std::string* Error) {
  bool Wayland = DesktopWaylandSession();
  std::string Why;
  if (Name != "auto") {
    const InjectorEntry* E = FindInjector(Name);
    if (!E) {
      if (Error) *Error = "cannot type keys: there is no way of typing called \"" + Name + "\"";
      return {};
    }
    if (auto Injector = OpenEntry(*E, Wayland, Why)) return {std::move(Injector), E};
    if (Error) *Error = std::string("cannot type keys through ") + E->Description + " (" + E->Name + "): " + Why;
    return {};
  }
  std::string Reasons;
  for (const InjectorEntry& E : Injectors) {
    if (E.Wayland != Wayland) continue;
    if (auto Injector = OpenEntry(E, Wayland, Why)) return {std::move(Injector), &E};
    Reasons += std::string(Reasons.empty() ? "" : "; ") + E.Name + ": " + Why;
  }
  if (Error)
    *Error = std::string("cannot type keys on this ") + (Wayland ? "Wayland desktop" : "X display") + " (" + Reasons + ")";
  return {};
}

std::unique_ptr<KeyInjector> OpenKeyInjector(std::string* Error = nullptr) {
  auto [Injector, Entry] = OpenChosen(Choice(), Error);
  if (Injector) {
    // Once per process: which way keys go is the first thing to check
    // when they do not arrive.
    static bool Told = false;
    if (!std::exchange(Told, true)) PlatformNotice(std::string("typing keys through ") + Entry->Description);
  }
  return std::move(Injector);
}

// On the way out the last keys get this long to be read before spare key
// codes are restored.
constexpr std::chrono::milliseconds ExitGrace{300};
// Events not handed over yet (a key held for a group, or chords close
// behind the last hand-over) go at most this long after the first of them,
// if nothing else sends them on.
constexpr std::chrono::milliseconds FlushDelay = KeyPolicy::HandOverPause;
// A burst of typing is over once no key has been sent for this long.
constexpr std::chrono::milliseconds QuietDelay{20};

struct KeyboardConnection {
  std::recursive_mutex Lock;  // recursive: an X error handler may exit while it is held
  std::condition_variable_any Wake;  // a spare key code was bound, or a flush is due
  std::optional<Clock::time_point> FlushDue;  // events not handed over wait until then
  std::optional<Clock::time_point> QuietDue;  // the burst is over then, unless a key comes first
  std::unique_ptr<KeyInjector> Injector;
  std::unique_ptr<KeyPolicy> Policy;
  Clock::time_point NextOpen{};
  bool RestorerStarted = false;
  // The restorer waits for nothing in particular: a new binding must wake it
  // (otherwise it wakes when it is due, the policy telling it when).
  bool RestorerWaitsForever = true;
  bool Closed = false;  // released for good: the process is ending
};

// Never destroyed: the reader may still type while the process exits.
KeyboardConnection& Connection() {
  static auto* C = new KeyboardConnection;
  return *C;
}

// Gives spare key codes back their empty mapping once they have been idle,
// and hands over events left waiting behind a held key.
void RestoreLoop() {
  KeyboardConnection& C = Connection();
  std::unique_lock G(C.Lock);
  for (;;) {
    auto Now = Clock::now();
    bool Live = C.Policy && !C.Closed;
    if (C.FlushDue && *C.FlushDue <= Now) {
      if (Live) C.Policy->Flush();
      C.FlushDue.reset();
    }
    if (C.QuietDue && *C.QuietDue <= Now) {
      if (Live) C.Policy->Quiet();
      C.QuietDue.reset();
    }
    // The earliest of what is due; max() when nothing is.
    Clock::time_point Next = Clock::time_point::max();
    if (Live)
      if (auto Restore = C.Policy->RestoreIdle(Now)) Next = *Restore;
    if (C.FlushDue) Next = std::min(Next, *C.FlushDue);
    if (C.QuietDue) Next = std::min(Next, *C.QuietDue);
    C.RestorerWaitsForever = Next == Clock::time_point::max();
    if (C.RestorerWaitsForever) C.Wake.wait(G);
    else C.Wake.wait_until(G, Next);
  }
}

// Puts the policy over Injector. Called with the lock held.
void Adopt(KeyboardConnection& C, std::unique_ptr<KeyInjector> Injector) {
  C.Injector = std::move(Injector);
  C.Policy = std::make_unique<KeyPolicy>(*C.Injector);
  std::atexit([] { BackendReleaseKeys(); });
}

// The policy, opened on first use and brought up to date with the window
// system; null while there is none to talk to. Called with the lock held.
KeyPolicy* Policy(KeyboardConnection& C) {
  if (C.Closed) return nullptr;
  if (!C.Policy) {
    auto Now = Clock::now();
    if (Now < C.NextOpen) return nullptr;
    // Retried at most once a second so a burst without a server stays cheap.
    C.NextOpen = Now + std::chrono::seconds(1);
    if (auto Injector = OpenKeyInjector()) Adopt(C, std::move(Injector));
  }
  return C.Policy.get();
}

}  // namespace

void BackendKeyEvent(BYTE Vk, BYTE /*Scan*/, DWORD Flags) {
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  KeyPolicy* P = Policy(C);
  if (!P) return;
  // The key that carries Vk decides; the extended flag picks nothing more
  // (the sender sets it only for the navigation keys).
  P->KeyEvent(Vk, (Flags & KEYEVENTF_KEYUP) == 0);
  bool Unsent = P->Unsent();
  if (!Unsent) C.FlushDue.reset();
  // The restorer wakes at the old time and waits on for the new one.
  bool Wake = !C.QuietDue;
  C.QuietDue = Clock::now() + QuietDelay;
  if (!C.RestorerStarted) {
    C.RestorerStarted = true;
    std::thread(RestoreLoop).detach();
  }
  Wake = Wake || (C.RestorerWaitsForever && P->HasBindings());
  if (Unsent && !C.FlushDue) {
    C.FlushDue = Clock::now() + FlushDelay;
    Wake = true;
  }
  if (Wake) C.Wake.notify_one();
}

SHORT BackendVkKeyScan(char Ch) {
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  KeyPolicy* P = Policy(C);
  return P ? P->VkKeyScan(static_cast<unsigned char>(Ch)) : static_cast<SHORT>(0xFFFF);
}

SHORT BackendVkKeyScanW(char32_t Ch) {
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  KeyPolicy* P = Policy(C);
  return P ? P->VkKeyScanCodePoint(Ch) : static_cast<SHORT>(0xFFFF);
}

void BackendInitKeyState(BYTE State[256]) {
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  if (KeyPolicy* P = Policy(C)) P->ReadToggles(State);
}

bool BackendLiveKeyState(int Vk, SHORT& State) {
  if (Vk < 0 || Vk > 0xFF) return false;
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  KeyPolicy* P = Policy(C);
  if (!P) return false;
  std::optional<bool> Down = P->ModifierDown(static_cast<BYTE>(Vk));
  if (!Down) return false;
  State = static_cast<SHORT>(*Down ? 0x8000 : 0);
  return true;
}

void BackendReleaseKeys() {
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  if (C.Policy && !C.Closed) C.Policy->ReleaseAll(ExitGrace);
  // Whatever the reader still sends from here on is dropped.
  C.Closed = true;
}

// Neither opens the keyboard: a box shown before anything was typed has no
// keys to lift.
std::vector<BYTE> LiftHeldKeys() {
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  return C.Policy && !C.Closed ? C.Policy->LiftHeld() : std::vector<BYTE>{};
}

void PressHeldKeysAgain(const std::vector<BYTE>& Held) {
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  if (C.Policy && !C.Closed) C.Policy->PressAgain(Held);
}

bool DesktopKeyboardStart(const std::string& Injector, std::string* Error) {
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  if (C.Policy) return true;
  Choice() = Injector;
  std::string Why;
  if (auto Injector = OpenKeyInjector(&Why)) {
    Adopt(C, std::move(Injector));
    return true;
  }
  // An X display without XTest keeps today's behaviour: the keyboard is
  // tried again on first use. A way of typing asked for by name must work.
  if (!DesktopWaylandSession() && Injector == "auto") return true;
  if (Error) *Error = Why;
  return false;
}

std::vector<PlatformKeyInjector> PlatformKeyInjectors(const PlatformStartOptions& Options, bool Probe) {
  DesktopForceX11(Options.ForceX11);
  bool Wayland = DesktopWaylandSession();
  std::vector<PlatformKeyInjector> Out;
  bool Chosen = false;
  for (const InjectorEntry& E : Injectors) {
    PlatformKeyInjector I;
    I.Name = E.Name;
    I.Description = E.Description;
    I.ForSession = E.Wayland == Wayland;
    bool Asked = Options.Injector == "auto" ? I.ForSession : Options.Injector == E.Name;
    if (Probe) {
      // Asked or not, every one is tried, so the listing says what each
      // would do here.
      I.Available = OpenEntry(E, Wayland, I.Why) != nullptr;
      I.Chosen = Asked && I.Available && !Chosen;
      Chosen = Chosen || I.Chosen;
    }
    Out.push_back(std::move(I));
  }
  return Out;
}
