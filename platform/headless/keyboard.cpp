#include "platform/headless/keyboard.h"

#include <array>
#include <mutex>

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

// US layout, printable ASCII 0x20..0x7E.
constexpr std::array<WORD, 95> MakePrintable() {
  std::array<WORD, 95> k{};
  auto Set = [&k](char c, WORD Code) { k[static_cast<unsigned char>(c) - 0x20] = Code; };
  for (char c = 'a'; c <= 'z'; ++c) Set(c, static_cast<WORD>(c - 'a' + 'A'));
  for (char c = 'A'; c <= 'Z'; ++c) Set(c, static_cast<WORD>(0x100 | c));
  for (char c = '0'; c <= '9'; ++c) Set(c, static_cast<WORD>(c));
  const char* ShiftedDigits = ")!@#$%^&*(";
  for (int d = 0; d < 10; ++d) Set(ShiftedDigits[d], static_cast<WORD>(0x100 | ('0' + d)));
  Set(' ', VK_SPACE);
  const struct {
    char Plain, Shifted;
    BYTE Vk;
  } Punctuation[] = {{';', ':', VK_OEM_1},      {'=', '+', VK_OEM_PLUS},   {',', '<', VK_OEM_COMMA},
                     {'-', '_', VK_OEM_MINUS},  {'.', '>', VK_OEM_PERIOD}, {'/', '?', VK_OEM_2},
                     {'`', '~', VK_OEM_3},      {'[', '{', VK_OEM_4},      {'\\', '|', VK_OEM_5},
                     {']', '}', VK_OEM_6},      {'\'', '"', VK_OEM_7}};
  for (const auto& p : Punctuation) {
    Set(p.Plain, p.Vk);
    Set(p.Shifted, static_cast<WORD>(0x100 | p.Vk));
  }
  return k;
}

constexpr std::array<WORD, 95> Printable = MakePrintable();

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

SHORT BackendVkKeyScan(char Ch) {
  auto c = static_cast<unsigned char>(Ch);
  if (c >= 0x20 && c <= 0x7E) return static_cast<SHORT>(Printable[c - 0x20]);
  switch (c) {
    case '\r': return VK_RETURN;
    case '\n': return 0x0200 | VK_RETURN;
    case '\t': return VK_TAB;
    case '\b': return VK_BACK;
    case 0x1B: return VK_ESCAPE;
    case 0x00: return 0x0300 | '2';
    case 0x1C: return 0x0200 | VK_OEM_5;
    case 0x1D: return 0x0200 | VK_OEM_6;
    case 0x1E: return 0x0300 | '6';
    case 0x1F: return 0x0300 | VK_OEM_MINUS;
    case 0x7F: return 0x0200 | VK_BACK;
    default: break;
  }
  if (c <= 0x1A) return static_cast<SHORT>(0x0200 | ('A' + c - 1));  // Ctrl with that letter
  return -1;
}

// Only the characters of the US layout above: nothing outside Windows-1252.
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
