#include "keys/keysend.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/keyboard/keyboard.h"
#include "platform/messages/messages.h"
#include "platform/msgbox/msgbox.h"
#include "platform/runtime/runtime.h"

namespace {

constexpr std::size_t MaxBracedText = 20;  // name, space and count together
constexpr BYTE ModShift = 0x01, ModCtrl = 0x02, ModAlt = 0x04;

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

// The table entry for Name, or NoKey; shows nothing.
WORD FindKeyName(std::string_view Name) {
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
  return NoKey;
}

BYTE ScanCode(BYTE Vk) { return static_cast<BYTE>(MapVirtualKeyA(Vk, MAPVK_VK_TO_VSC) & 0xFF); }

TKeyOutput& OutputOf(const TKeySendState& State) { return State.Output ? *State.Output : SystemKeyOutput(); }

class TSystemKeyOutput final : public TKeyOutput {
 public:
  void KeyEvent(BYTE Vk, BYTE Scan, DWORD Flags) override { keybd_event(Vk, Scan, Flags, 0); }
  WORD KeyScan(char32_t Ch) override {
    // Characters of the code page go the way a byte always went.
    const int Byte = CodePointToCp1252(Ch);
    return static_cast<WORD>(Byte >= 0 ? VkKeyScanA(static_cast<char>(Byte)) : VkKeyScanW(Ch));
  }
  void Message(std::string_view Text) override { ShowKeyMessage(Text); }
  void ToggleNumLock() override {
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
};

// Windows-1252 bytes of Text; '?' for a character the code page lacks.
std::string ToCp1252(std::u32string_view Text) {
  std::string Out;
  for (char32_t c : Text) {
    int b = CodePointToCp1252(c);
    Out += static_cast<char>(b < 0 ? '?' : b);
  }
  return Out;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

bool IsSafeKey(BYTE Vk) {
  switch (Vk) {
    case VK_RETURN: case VK_TAB: case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: case VK_HOME:
    case VK_END: case VK_PRIOR: case VK_NEXT: case VK_BACK: case VK_DELETE: case VK_ESCAPE:
      return true;
    default:
      return Vk >= VK_F1 && Vk <= VK_F12;
  }
}

// Ctrl+Alt chords that the window system takes for itself (terminal switch,
// log out, server kill), whatever the focused window is.
bool LeavesTheWindow(BYTE Mods, BYTE Vk) {
  return (Mods & ModCtrl) && (Mods & ModAlt) && ((Vk >= VK_F1 && Vk <= VK_F12) || Vk == VK_DELETE || Vk == VK_BACK);
}

// One chord of a chord list: its modifiers and one key.
struct TChordEntry {
  BYTE Mods = 0;
  char32_t Char = 0;  // a character key, or
  BYTE NamedVk = 0;   // a key of the name table
};

bool ParseChordEntry(std::u32string_view E, TChordEntry& Out, std::string& Problem) {
  std::size_t i = 0;
  for (; i < E.size(); ++i) {
    BYTE Bit = E[i] == U'+' ? ModShift : E[i] == U'^' ? ModCtrl : E[i] == U'%' ? ModAlt : 0;
    if (!Bit) break;
    Out.Mods |= Bit;
  }
  std::u32string_view Key = E.substr(i);
  const std::string Shown = "\"" + Cp1252ToUtf8(ToCp1252(E)) + "\"";
  if (Key.size() == 1 && std::u32string_view(U"(){}~").find(Key[0]) == std::u32string_view::npos) {
    Out.Char = Key[0];
  } else if (Key.size() >= 3 && Key.front() == U'{' && Key.back() == U'}') {
    std::u32string_view Name = Key.substr(1, Key.size() - 2);
    if (Name.size() == 1) {
      Out.Char = Name[0];
    } else {
      std::string Upper = ToCp1252(Name);
      for (char& c : Upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      WORD Vk = FindKeyName(Upper);
      if (Vk == NoKey) {
        Problem = Shown + ": no key is named \"" + Cp1252ToUtf8(Upper) + "\"";
        return false;
      }
      Out.NamedVk = static_cast<BYTE>(Vk);
    }
  } else if (Key.size() == 1 && Key[0] == U'~') {
    Out.NamedVk = VK_RETURN;
  } else {
    Problem = Shown + ": a chord is \"+\", \"^\" or \"%\" and then one character or {KEYNAME}";
    return false;
  }
  if (Out.Char && IsControl(Out.Char)) {
    Problem = Shown + ": a control character is no key of a chord";
    return false;
  }
  return true;
}

// A call of SendKeys: the spec'd walk of a key-sequence text, or the walk of
// a plain text, over the primitives.
class TInterpreter {
 public:
  TInterpreter(TKeySendState& S, const TSendOptions& O, TSendReport* R)
      : State(S), Out(OutputOf(S)), Rule(O.Chords), Report(R) {}

  bool Keys(std::u32string_view Text);
  bool PlainText(std::u32string_view Text);

 private:
  void Modifier(bool& Pending, BYTE Bit, BYTE Vk);
  bool Admit(WORD Key, char32_t Ch, bool IsChar);
  bool Allowed(BYTE Mods, BYTE Vk, bool IsChar);
  void Chord(WORD Key, WORD Count, char32_t Ch, bool IsChar);
  void Brace(BYTE Vk, char32_t Ch);
  bool BracedKey(std::u32string_view Text, std::size_t& I);

  TKeySendState& State;
  TKeyOutput& Out;
  const TChordRule& Rule;
  TSendReport* Report;
  std::u32string Order;  // deferred modifiers in the order the text gave them
  bool Resolved = false;
  std::vector<std::pair<BYTE, BYTE>> AllowedChords;  // (modifiers, virtual key)
};

void TInterpreter::Modifier(bool& Pending, BYTE Bit, BYTE Vk) {
  if (Rule.Kind == TChordRule::All) {
    Pending = true;
    PressKey(State, Vk, 1, false);
    return;
  }
  if (!State.Deferred) Order.clear();
  if (Pending) return;
  Pending = true;
  State.Deferred |= Bit;
  Order += static_cast<char32_t>(Bit);
}

bool TInterpreter::Allowed(BYTE Mods, BYTE Vk, bool IsChar) {
  if (Rule.Kind == TChordRule::List) {
    if (LeavesTheWindow(Mods, Vk)) return false;
    if (!Resolved) {
      // Through the live layout, as the text's own characters are.
      Resolved = true;
      for (const std::u32string& E : Rule.Allowed) {
        TChordEntry C;
        std::string Ignored;
        if (!ParseChordEntry(E, C, Ignored)) continue;
        WORD Key = C.Char ? Out.KeyScan(C.Char) : C.NamedVk;
        if (Key == NoKey) continue;
        AllowedChords.emplace_back(static_cast<BYTE>((C.Mods | (Key >> 8)) & 0x07), static_cast<BYTE>(Key & 0xFF));
      }
    }
    for (auto [M, V] : AllowedChords)
      if (M == Mods && V == Vk) return true;
  }
  if (Mods & (ModCtrl | ModAlt)) return false;
  return IsChar || IsSafeKey(Vk);
}

// Whether the chord of Key with the pending modifiers may be pressed; if so
// the deferred modifiers go down now, else the refusal is reported.
bool TInterpreter::Admit(WORD Key, char32_t Ch, bool IsChar) {
  if (Rule.Kind == TChordRule::All) return true;
  const BYTE Mods = static_cast<BYTE>((State.ShiftPending ? ModShift : 0) | (State.ControlPending ? ModCtrl : 0) |
                                      (State.AltPending ? ModAlt : 0) | ((Key >> 8) & 0x07));
  const auto Vk = static_cast<BYTE>(Key & 0xFF);
  if (!Allowed(Mods, Vk, IsChar)) {
    std::string Name = ChordName(Mods, Vk, Ch);
    if (Report) Report->Refused.push_back(Name);
    Out.Refused(Name);
    return false;
  }
  for (char32_t Bit : Order) {
    if (!(State.Deferred & Bit)) continue;
    PressKey(State, Bit == ModShift ? VK_SHIFT : Bit == ModCtrl ? VK_CONTROL : VK_MENU, 1, false);
    State.Deferred = static_cast<BYTE>(State.Deferred & ~Bit);
  }
  Order.clear();
  return true;
}

void TInterpreter::Chord(WORD Key, WORD Count, char32_t Ch, bool IsChar) {
  // A count of 0 types nothing; under a rule its modifiers alone (Alt
  // opens a window's menu) are not pressed either.
  if (Rule.Kind != TChordRule::All && Count == 0) {
    ReleasePendingModifiers(State);
    return;
  }
  if (Admit(Key, Ch, IsChar)) SendChord(State, Key, Count, true);
  ReleasePendingModifiers(State);
}

// Sends "{" or "}": Shift with the fixed bracket key, whatever the layout.
void TInterpreter::Brace(BYTE Vk, char32_t Ch) { Chord(static_cast<WORD>(0x0100 | Vk), 1, Ch, true); }

// The braced key whose "{" is at Text[I]; I moves past its "}". False when
// there is no "}" (after the message).
bool TInterpreter::BracedKey(std::u32string_view Text, std::size_t& I) {
  const std::size_t L = Text.size();
  std::u32string Buffer;
  std::size_t J = I + 1;
  while (J < L && Text[J] != U'}') {
    char32_t c = Text[J];
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (Buffer.size() < MaxBracedText) Buffer += c;
    ++J;
  }
  if (J >= L) {
    Out.Message("No Close");
    return false;
  }
  I = J + 1;

  if (I < L && Text[I] == U'}') {
    Brace(VK_OEM_6, U'}');
    ++I;
    return true;
  }

  WORD Count = 1;
  std::u32string_view Name = Buffer;
  if (auto Space = Name.find(U' '); Space != std::u32string_view::npos) {
    Count = static_cast<WORD>(static_cast<std::uint32_t>(StrToInt(ToCp1252(Name.substr(Space + 1)))));
    Name = Name.substr(0, Space);
  }
  if (Name.size() == 1) {
    WORD Key = Out.KeyScan(Name[0]);
    if (Key != NoKey) Chord(Key, Count, Name[0], true);
    return true;
  }
  // A character outside the code page becomes "?", which is in no name.
  WORD Key = FindKeyName(ToCp1252(Name));
  if (Key == NoKey) {
    Out.Message("Invalid Key Name");
    return true;
  }
  Chord(Key, Count, 0, false);
  return true;
}

bool TInterpreter::Keys(std::u32string_view Text) {
  const std::size_t L = Text.size();
  std::size_t I = 0;
  while (I < L) {
    char32_t c = Text[I];
    switch (c) {
      case U'+':
        Modifier(State.ShiftPending, ModShift, VK_SHIFT);
        ++I;
        break;
      case U'^':
        Modifier(State.ControlPending, ModCtrl, VK_CONTROL);
        ++I;
        break;
      case U'%':
        Modifier(State.AltPending, ModAlt, VK_MENU);
        ++I;
        break;
      case U'(':
        State.InGroup = true;
        ++I;
        break;
      case U')':
        State.InGroup = false;
        ReleasePendingModifiers(State);
        ++I;
        break;
      case U'~':
        // Enter itself, not through a chord.
        if (Admit(VK_RETURN, 0, false)) PressKey(State, VK_RETURN, 1, true);
        ReleasePendingModifiers(State);
        ++I;
        break;
      case U'{':
        if (I + 1 < L && Text[I + 1] == U'{') {
          // "{{}": the third character is taken as the close unread.
          Brace(VK_OEM_4, U'{');
          I += 3;
        } else if (!BracedKey(Text, I)) {
          return false;
        }
        break;
      default: {
        WORD Key = Out.KeyScan(c);
        if (Key != NoKey) {
          Chord(Key, 1, c, true);
        } else {
          Out.Message("Invalid KeyName");
        }
        ++I;
        break;
      }
    }
  }
  ReleasePendingModifiers(State);
  return true;
}

bool TInterpreter::PlainText(std::u32string_view Text) {
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const char32_t c = Text[I];
    if (c == U'\r' || c == U'\n') {
      // CR LF is one line end, as are CR and LF alone.
      if (c == U'\r' && I + 1 < Text.size() && Text[I + 1] == U'\n') ++I;
      PressKey(State, VK_RETURN, 1, true);
    } else if (c == U'\t') {
      PressKey(State, VK_TAB, 1, true);
    } else if (IsControl(c)) {
      if (Report) ++Report->DroppedControls;
    } else if (WORD Key = Out.KeyScan(c); Key != NoKey) {
      SendChord(State, Key, 1, true);
    } else {
      Out.Message("Invalid KeyName");
    }
  }
  return !Text.empty();
}

// A text that stops early or leaves a group open would otherwise leave its
// modifiers down, and with them the user's own keyboard.
void ReleaseLeftModifiers(TKeySendState& State) {
  State.InGroup = false;
  ReleasePendingModifiers(State);
}

const char* const VkNames[][2] = {
    {"\x03", "Break"},     {"\x08", "BackSpace"}, {"\x09", "Tab"},      {"\x0C", "Clear"},   {"\x0D", "Return"},
    {"\x10", "Shift"},     {"\x11", "Ctrl"},      {"\x12", "Alt"},      {"\x14", "CapsLock"}, {"\x1B", "Escape"},
    {"\x20", "Space"},     {"\x21", "PageUp"},    {"\x22", "PageDown"}, {"\x23", "End"},     {"\x24", "Home"},
    {"\x25", "Left"},      {"\x26", "Up"},        {"\x27", "Right"},    {"\x28", "Down"},    {"\x2A", "Print"},
    {"\x2D", "Insert"},    {"\x2E", "Delete"},    {"\x2F", "Help"},     {"\x90", "NumLock"}, {"\x91", "ScrollLock"},
    {"\xBA", ";"},         {"\xBB", "="},         {"\xBC", ","},        {"\xBD", "-"},       {"\xBE", "."},
    {"\xBF", "/"},         {"\xC0", "`"},         {"\xDB", "["},        {"\xDC", "\\"},      {"\xDD", "]"},
    {"\xDE", "'"},
};

}  // namespace

TKeyOutput& SystemKeyOutput() {
  static TSystemKeyOutput Output;
  return Output;
}

std::string ChordName(BYTE Shift, BYTE Vk, char32_t Ch) {
  std::string Out;
  if (Shift & ModCtrl) Out += "Ctrl+";
  if (Shift & ModAlt) Out += "Alt+";
  if (Shift & ModShift) Out += "Shift+";
  if (Vk >= 'A' && Vk <= 'Z') return Out + static_cast<char>(Vk - 'A' + 'a');
  if (Vk >= '0' && Vk <= '9') return Out + static_cast<char>(Vk);
  if (Vk >= VK_F1 && Vk <= VK_F1 + 23) return Out + "F" + std::to_string(Vk - VK_F1 + 1);
  for (const auto& N : VkNames)
    if (static_cast<BYTE>(N[0][0]) == Vk) return Out + N[1];
  if (Ch) return Out + CodePointToUtf8(Ch);
  char Hex[8];
  std::snprintf(Hex, sizeof Hex, "0x%02X", Vk);
  return Out + Hex;
}

bool ParseChordList(std::u32string_view List, std::vector<std::u32string>& Entries, std::string& Problem) {
  Entries.clear();
  std::size_t Start = 0;
  int Depth = 0;
  for (std::size_t i = 0; i <= List.size(); ++i) {
    if (i < List.size()) {
      // "{,}" is the comma key, not a separator.
      if (List[i] == U'{') ++Depth;
      if (List[i] == U'}' && Depth > 0) --Depth;
      if (List[i] != U',' || Depth > 0) continue;
    }
    std::u32string_view E = List.substr(Start, i - Start);
    while (!E.empty() && E.front() == U' ') E.remove_prefix(1);
    while (!E.empty() && E.back() == U' ') E.remove_suffix(1);
    Start = i + 1;
    if (E.empty()) {
      Problem = "an empty entry";
      return false;
    }
    TChordEntry Ignored;
    if (!ParseChordEntry(E, Ignored, Problem)) return false;
    Entries.emplace_back(E);
  }
  return true;
}

WORD LookupKeyName(std::string_view Name) {
  WORD Key = FindKeyName(Name);
  if (Key == NoKey) ShowKeyMessage("Invalid Key Name");
  return Key;
}

void InjectKeyEvent(TKeySendState& State, BYTE Vk, BYTE Scan, DWORD Flags) {
  OutputOf(State).KeyEvent(Vk, Scan, Flags);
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
    OutputOf(State).ToggleNumLock();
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
  // A deferred modifier never went down: nothing to release.
  if (State.ShiftPending && !(State.Deferred & ModShift)) ReleaseKey(State, VK_SHIFT);
  if (State.ControlPending && !(State.Deferred & ModCtrl)) ReleaseKey(State, VK_CONTROL);
  if (State.AltPending && !(State.Deferred & ModAlt)) ReleaseKey(State, VK_MENU);
  State.ShiftPending = State.ControlPending = State.AltPending = false;
  State.Deferred = 0;
}

void ShowKeyMessage(std::string_view Text) {
  std::string Owned(Text);
  MessageBoxA(0, Owned.c_str(), "SendKeys", MB_OK);
}

bool SendKeys(const char* Text, bool Wait) {
  std::size_t L = Text ? std::strlen(Text) : 0;
  std::u32string Chars(L, U'\0');
  for (std::size_t i = 0; i < L; ++i) Chars[i] = Cp1252ToCodePoint(static_cast<unsigned char>(Text[i]));
  return SendKeys(Chars, Wait, TSendOptions{});
}

bool SendKeys(std::u32string_view Text, bool Wait, const TSendOptions& Options, TSendReport* Report) {
  if (Options.Mode == TKeyMode::Keys) {
    // The text ends at its first NUL, as a zero-terminated one does.
    if (std::size_t Nul = Text.find(U'\0'); Nul != std::u32string_view::npos) Text = Text.substr(0, Nul);
  }
  if (Text.empty()) return false;
  TKeySendState State;
  State.Wait = Wait;
  State.Output = Options.Output;
  TInterpreter Interpreter(State, Options, Report);
  bool Result;
  try {
    Result = Options.Mode == TKeyMode::Keys ? Interpreter.Keys(Text) : Interpreter.PlainText(Text);
  } catch (...) {
    ReleaseLeftModifiers(State);
    throw;
  }
  ReleaseLeftModifiers(State);
  return Result;
}
