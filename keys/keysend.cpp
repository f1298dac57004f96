#include "keys/keysend.h"

#include <cstring>
#include <string>

#include "platform/keyboard/keyboard.h"
#include "platform/messages/messages.h"
#include "platform/msgbox/msgbox.h"
#include "platform/runtime/runtime.h"

namespace {

constexpr std::size_t MaxBracedText = 20;  // name, space and count together

// Byte-wise unsigned order, a prefix before its extensions.
int CompareNames(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

BYTE ScanCode(BYTE Vk) { return static_cast<BYTE>(MapVirtualKeyA(Vk, MAPVK_VK_TO_VSC) & 0xFF); }

void ToggleNumLock() {
  bool On = GetKeyState(VK_NUMLOCK) & 1;
  BYTE Table[256] = {};
  // If the table cannot be read, writing it back would wipe the other keys.
  if (!GetKeyboardState(Table)) return;
  if (On) {
    Table[VK_NUMLOCK] &= static_cast<BYTE>(~0x01);
  } else {
    Table[VK_NUMLOCK] |= 0x01;
  }
  SetKeyboardState(Table);
}

// Sends "{" or "}": Shift with the fixed bracket key, whatever the layout.
void SendBrace(TKeySendState& State, BYTE Vk) {
  SendChord(State, static_cast<WORD>(0x0100 | Vk), 1, true);
  ReleasePendingModifiers(State);
}

// The braced key whose "{" is at Text[I]; I moves past its "}". False when
// there is no "}" (after the message).
bool SendBracedKey(TKeySendState& State, const char* Text, std::size_t L, std::size_t& I) {
  std::string Buffer;
  std::size_t J = I + 1;
  while (J < L && Text[J] != '}') {
    char c = Text[J];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (Buffer.size() < MaxBracedText) Buffer += c;
    ++J;
  }
  if (J >= L) {
    ShowKeyMessage("No Close");
    return false;
  }
  I = J + 1;

  if (I < L && Text[I] == '}') {
    SendBrace(State, VK_OEM_6);
    ++I;
    return true;
  }

  WORD Count = 1;
  std::string_view Name = Buffer;
  if (auto Space = Name.find(' '); Space != std::string_view::npos) {
    Count = static_cast<WORD>(static_cast<std::uint32_t>(StrToInt(Name.substr(Space + 1))));
    Name = Name.substr(0, Space);
  }
  WORD Key = Name.size() == 1 ? static_cast<WORD>(VkKeyScanA(Name[0])) : LookupKeyName(Name);
  if (Key != NoKey) {
    SendChord(State, Key, Count, true);
    ReleasePendingModifiers(State);
  }
  return true;
}

bool Interpret(TKeySendState& State, const char* Text, std::size_t L) {
  std::size_t I = 0;
  while (I < L) {
    char c = Text[I];
    switch (c) {
      case '+':
        State.ShiftPending = true;
        PressKey(State, VK_SHIFT, 1, false);
        ++I;
        break;
      case '^':
        State.ControlPending = true;
        PressKey(State, VK_CONTROL, 1, false);
        ++I;
        break;
      case '%':
        State.AltPending = true;
        PressKey(State, VK_MENU, 1, false);
        ++I;
        break;
      case '(':
        State.InGroup = true;
        ++I;
        break;
      case ')':
        State.InGroup = false;
        ReleasePendingModifiers(State);
        ++I;
        break;
      case '~':
        PressKey(State, VK_RETURN, 1, true);
        ReleasePendingModifiers(State);
        ++I;
        break;
      case '{':
        if (I + 1 < L && Text[I + 1] == '{') {
          // "{{}": the third character is taken as the close unread.
          SendBrace(State, VK_OEM_4);
          I += 3;
        } else if (!SendBracedKey(State, Text, L, I)) {
          return false;
        }
        break;
      default: {
        auto Key = static_cast<WORD>(VkKeyScanA(c));
        if (Key != NoKey) {
          SendChord(State, Key, 1, true);
          ReleasePendingModifiers(State);
        } else {
          ShowKeyMessage("Invalid KeyName");
        }
        ++I;
        break;
      }
    }
  }
  ReleasePendingModifiers(State);
  return true;
}

// A text that stops early or leaves a group open would otherwise leave its
// modifiers down, and with them the user's own keyboard.
void ReleaseLeftModifiers(TKeySendState& State) {
  State.InGroup = false;
  ReleasePendingModifiers(State);
}

}  // namespace

WORD LookupKeyName(std::string_view Name) {
  std::size_t Low = 0, High = KeyNameTable.size();
  while (Low < High) {
    std::size_t Mid = Low + (High - Low) / 2;
    int Order = CompareNames(Name, KeyNameTable[Mid].Name);
    if (Order == 0) return KeyNameTable[Mid].VirtualKey;
    if (Order < 0) {
      High = Mid;
    } else {
      Low = Mid + 1;
    }
  }
  ShowKeyMessage("Invalid Key Name");
  return NoKey;
}

void InjectKeyEvent(TKeySendState& State, BYTE Vk, BYTE Scan, DWORD Flags) {
  keybd_event(Vk, Scan, Flags, 0);
  if (!State.Wait) return;
  // Only this thread's own keyboard messages; nothing waits for the target.
  MSG Msg;
  while (PeekMessageA(&Msg, 0, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    TranslateMessage(&Msg);
    DispatchMessageA(&Msg);
  }
}

void PressKey(TKeySendState& State, BYTE Vk, WORD Count, bool Release) {
  if (Vk == VK_NUMLOCK) {
    ToggleNumLock();
    return;
  }
  BYTE Scan = ScanCode(Vk);
  DWORD Down = ExtendedKeySet.Contains(Vk) ? KEYEVENTF_EXTENDEDKEY : 0;
  for (unsigned n = 0; n < Count; ++n) {
    InjectKeyEvent(State, Vk, Scan, Down);
    if (Release) InjectKeyEvent(State, Vk, Scan, Down | KEYEVENTF_KEYUP);
  }
}

void ReleaseKey(TKeySendState& State, BYTE Vk) {
  DWORD Flags = KEYEVENTF_KEYUP | (ExtendedKeySet.Contains(Vk) ? KEYEVENTF_EXTENDEDKEY : 0);
  InjectKeyEvent(State, Vk, ScanCode(Vk), Flags);
}

void SendChord(TKeySendState& State, WORD Key, WORD Count, bool Release) {
  BYTE Shift = static_cast<BYTE>(Key >> 8);
  auto Vk = static_cast<BYTE>(Key & 0xFF);
  if (Shift & 0x01) PressKey(State, VK_SHIFT, 1, false);
  if (Shift & 0x02) PressKey(State, VK_CONTROL, 1, false);
  if (Shift & 0x04) PressKey(State, VK_MENU, 1, false);
  PressKey(State, Vk, Count, Release);
  if (Shift & 0x01) ReleaseKey(State, VK_SHIFT);
  if (Shift & 0x02) ReleaseKey(State, VK_CONTROL);
  if (Shift & 0x04) ReleaseKey(State, VK_MENU);
}

void ReleasePendingModifiers(TKeySendState& State) {
  if (State.InGroup) return;
  if (State.ShiftPending) ReleaseKey(State, VK_SHIFT);
  if (State.ControlPending) ReleaseKey(State, VK_CONTROL);
  if (State.AltPending) ReleaseKey(State, VK_MENU);
  State.ShiftPending = State.ControlPending = State.AltPending = false;
}

void ShowKeyMessage(std::string_view Text) {
  std::string Owned(Text);
  MessageBoxA(0, Owned.c_str(), "SendKeys", MB_OK);
}

bool SendKeys(const char* Text, bool Wait) {
  std::size_t L = Text ? std::strlen(Text) : 0;
  if (L == 0) return false;
  TKeySendState State;
  State.Wait = Wait;
  bool Result;
  try {
    Result = Interpret(State, Text, L);
  } catch (...) {
    ReleaseLeftModifiers(State);
    throw;
  }
  ReleaseLeftModifiers(State);
  return Result;
}
