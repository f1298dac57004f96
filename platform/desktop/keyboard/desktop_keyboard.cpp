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
#include "platform/keyboard/keyboard_backend.h"
#include "platform/runtime/runtime.h"

// Key injectors, each in a file of its own.
std::unique_ptr<KeyInjector> OpenX11KeyInjector();                     // desktop_x11_injector.cpp
std::unique_ptr<KeyInjector> OpenWaylandKeyInjector();                 // desktop_wayland_vk.cpp
std::unique_ptr<KeyInjector> OpenUinputKeyInjector(std::string* Why);  // desktop_uinput.cpp

namespace {

using Clock = KeyPolicy::Clock;

struct InjectorEntry {
  const char* Name;  // for the start-up line on stderr
  bool Wayland;      // for a Wayland session, else for X11
  std::unique_ptr<KeyInjector> (*Open)(std::string* Why);
};

// The injectors tried in order for the session's kind: the first that opens
// types.
const InjectorEntry Injectors[] = {
    {"the compositor's virtual keyboard", true, [](std::string*) { return OpenWaylandKeyInjector(); }},
    {"a uinput keyboard (/dev/uinput)", true, OpenUinputKeyInjector},
    {"XTest on the X display", false, [](std::string*) { return OpenX11KeyInjector(); }},
};

// Why no injector opened, for the user.
std::string NoInjectorText(bool Wayland, const std::string& Why) {
  if (!Wayland) return "cannot type keys: the X display offers no XTest";
  return "cannot type keys on this Wayland desktop: the compositor offers no virtual keyboard "
         "(zwp_virtual_keyboard_manager_v1), and " +
         (Why.empty() ? std::string("/dev/uinput cannot be used") : Why);
}

std::unique_ptr<KeyInjector> OpenKeyInjector(std::string* Error = nullptr) {
  bool Wayland = DesktopWaylandSession();
  std::string Why;
  for (const InjectorEntry& E : Injectors) {
    if (E.Wayland != Wayland) continue;
    if (auto Injector = E.Open(&Why)) {
      // Once per process: which way keys go is the first thing to check
      // when they do not arrive.
      static bool Told = false;
      if (!std::exchange(Told, true)) PlatformNotice(std::string("typing keys through ") + E.Name);
      return Injector;
    }
  }
  if (Error) *Error = NoInjectorText(Wayland, Why);
  return nullptr;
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

bool DesktopKeyboardStart(std::string* Error) {
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  if (C.Policy) return true;
  std::string Why;
  if (auto Injector = OpenKeyInjector(&Why)) {
    Adopt(C, std::move(Injector));
    return true;
  }
  // An X display without XTest keeps today's behaviour: the keyboard is
  // tried again on first use.
  if (!DesktopWaylandSession()) return true;
  if (Error) *Error = Why;
  return false;
}
