// The keyboard seam on X11: one connection of its own, used from whichever
// thread types (the reader), with XTest for the events.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/desktop/desktop_keymap.h"
#include "platform/desktop/desktop_x11.h"
#include "platform/keyboard/keyboard_backend.h"

namespace {

using Clock = X11Keymap::Clock;

struct KeyboardConnection {
  std::mutex Lock;
  std::condition_variable Wake;  // a spare key code was bound
  Display* Dpy = nullptr;
  std::unique_ptr<X11Keymap> Map;
  Clock::time_point NextOpen{};
  bool RestorerStarted = false;
};

// Never destroyed: the reader may still type while the process exits.
KeyboardConnection& Connection() {
  static auto* C = new KeyboardConnection;
  return *C;
}

void RestoreAtExit() {
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  if (C.Map) C.Map->RestoreAll();
}

// Gives spare key codes back their empty mapping once they have been idle.
void RestoreLoop() {
  KeyboardConnection& C = Connection();
  std::unique_lock G(C.Lock);
  for (;;) {
    auto Next = C.Map ? C.Map->RestoreIdle(Clock::now()) : std::nullopt;
    if (Next) C.Wake.wait_until(G, *Next);
    else C.Wake.wait(G);
  }
}

// The keymap, opened on first use and brought up to date with the server;
// null while there is no X server to talk to. Called with the lock held.
X11Keymap* Keymap(KeyboardConnection& C) {
  if (!C.Map) {
    auto Now = Clock::now();
    if (Now < C.NextOpen) return nullptr;
    // Retried at most once a second so a burst without a server stays cheap.
    C.NextOpen = Now + std::chrono::seconds(1);
    DesktopInitX11Threads();
    Display* Dpy = XOpenDisplay(nullptr);
    if (!Dpy) return nullptr;
    int EventBase, ErrorBase, Major, Minor;
    if (!XTestQueryExtension(Dpy, &EventBase, &ErrorBase, &Major, &Minor)) {
      XCloseDisplay(Dpy);
      return nullptr;
    }
    C.Dpy = Dpy;
    C.Map = std::make_unique<X11Keymap>(Dpy);
    std::atexit(RestoreAtExit);
  }
  C.Map->HandlePendingEvents();
  return C.Map.get();
}

}  // namespace

void BackendKeyEvent(BYTE Vk, BYTE /*Scan*/, DWORD Flags) {
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  X11Keymap* Map = Keymap(C);
  if (!Map) return;
  // The key that carries Vk decides; the extended flag picks nothing more
  // (the sender sets it only for the navigation keys).
  Map->KeyEvent(Vk, (Flags & KEYEVENTF_KEYUP) == 0);
  if (!Map->HasBindings()) return;
  if (!C.RestorerStarted) {
    C.RestorerStarted = true;
    std::thread(RestoreLoop).detach();
  }
  C.Wake.notify_one();
}

SHORT BackendVkKeyScan(char Ch) {
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  X11Keymap* Map = Keymap(C);
  return Map ? Map->VkKeyScan(static_cast<unsigned char>(Ch)) : static_cast<SHORT>(0xFFFF);
}

void BackendInitKeyState(BYTE State[256]) {
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  if (X11Keymap* Map = Keymap(C)) Map->ReadToggles(State);
}

bool BackendLiveKeyState(int Vk, SHORT& State) {
  if (Vk < 0 || Vk > 0xFF) return false;
  KeyboardConnection& C = Connection();
  std::lock_guard G(C.Lock);
  X11Keymap* Map = Keymap(C);
  if (!Map) return false;
  std::optional<bool> Down = Map->ModifierDown(static_cast<BYTE>(Vk));
  if (!Down) return false;
  State = static_cast<SHORT>(*Down ? 0x8000 : 0);
  return true;
}
