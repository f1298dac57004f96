#include "platform/headless/keyboard.h"

#include <array>
#include <mutex>

#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/keyboard_backend.h"
#include "platform/runtime/runtime.h"

namespace {

struct Recorder {
  std::mutex Lock;
  std::vector<HeadlessKeyEvent> Events;
  HeadlessKeyEventHandler Handler;
  std::array<bool, 256> Down{};
  std::array<bool, 256> InitialToggle{};
};

Recorder& Rec() {
  static auto* r = new Recorder;  // never destroyed: other threads may still type at exit
  return *r;
}

// The keys whose live state the back end reports, each folded onto the
// generic key that tests set.
int TrackedKey(int Vk) {
  switch (Vk) {
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_MENU: case VK_LMENU: case VK_RMENU: return VK_MENU;
    case VK_LBUTTON: case VK_RBUTTON: case VK_MBUTTON: return Vk;
    default: return -1;
  }
}


}  // namespace

std::vector<HeadlessKeyEvent> HeadlessKeyEvents() {
  std::lock_guard g(Rec().Lock);
  return Rec().Events;
}

void ClearHeadlessKeyEvents() {
  std::lock_guard g(Rec().Lock);
  Rec().Events.clear();
}

void SetHeadlessKeyEventHandler(HeadlessKeyEventHandler Handler) {
  std::lock_guard g(Rec().Lock);
  Rec().Handler = std::move(Handler);
}

void SetHeadlessKeyDown(BYTE Vk, bool Down) {
  int Key = TrackedKey(Vk);
  if (Key < 0) return;
  std::lock_guard g(Rec().Lock);
  Rec().Down[Key] = Down;
}

void SetHeadlessInitialToggle(BYTE Vk, bool On) {
  std::lock_guard g(Rec().Lock);
  Rec().InitialToggle[Vk] = On;
}

void ResetHeadlessKeyboard() {
  std::lock_guard g(Rec().Lock);
  Rec().Events.clear();
  Rec().Handler = nullptr;
  Rec().Down.fill(false);
  Rec().InitialToggle.fill(false);
}

void BackendKeyEvent(BYTE Vk, BYTE Scan, DWORD Flags) {
  HeadlessKeyEvent Event{Vk, Scan, Flags, std::this_thread::get_id()};
  HeadlessKeyEventHandler Handler;
  {
    std::lock_guard g(Rec().Lock);
    Rec().Events.push_back(Event);
    if (Rec().Handler) Handler = Rec().Handler;
  }
  if (Handler) Handler(Event);
}

// The US layout, as Windows answers there.
SHORT BackendVkKeyScan(char Ch) { return UsKeyScan(static_cast<unsigned char>(Ch)); }

// Only the characters of the US layout: nothing outside Windows-1252.
SHORT BackendVkKeyScanW(char32_t Ch) {
  const int Byte = CodePointToCp1252(Ch);
  return Byte < 0 ? static_cast<SHORT>(-1) : BackendVkKeyScan(static_cast<char>(Byte));
}

void BackendInitKeyState(BYTE State[256]) {
  std::lock_guard g(Rec().Lock);
  for (int Vk = 0; Vk < 256; ++Vk) State[Vk] = Rec().InitialToggle[Vk] ? 0x01 : 0x00;
}

bool BackendLiveKeyState(int Vk, SHORT& State) {
  int Key = TrackedKey(Vk);
  if (Key < 0) return false;
  std::lock_guard g(Rec().Lock);
  State = Rec().Down[Key] ? static_cast<SHORT>(0x8000) : 0;
  return true;
}

// Nothing reaches a window system here, so nothing can stay held.
void BackendReleaseKeys() {}
