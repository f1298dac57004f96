// Unit keysend: types a key-sequence text into the focused window.
//
// Plain characters are typed through the keyboard layout. "+", "^" and "%"
// hold Shift, Ctrl and Alt for the next key or "(...)" group, "~" is Enter,
// and "{NAME}" or "{NAME count}" sends a named key (or one character) count
// times; "{{}" and "{}}" type the braces. Errors in the text are shown in
// message boxes captioned "SendKeys", on the calling thread.
//
// Beyond that syntax, a call can take Unicode text, type it as plain text
// instead, refuse chords by a rule, and send its keys to an output of the
// caller's (TSendOptions).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types/wintypes.h"

// Key code: virtual key in the low byte, shift state in the high byte
// (0x01 Shift, 0x02 Ctrl, 0x04 Alt; other bits ignored).
constexpr WORD NoKey = 0xFFFF;

struct TKeyName {
  std::string_view Name;  // upper-case ASCII
  BYTE VirtualKey;
};

// Sorted by Name, bytes compared unsigned, a prefix before its extensions,
// so that LookupKeyName can search it by halves.
inline constexpr std::array<TKeyName, 41> KeyNameTable = {{
    {"BACKSPACE", VK_BACK}, {"BKSP", VK_BACK},        {"BREAK", VK_CANCEL},   {"BS", VK_BACK},
    {"CAPSLOCK", VK_CAPITAL}, {"CLEAR", VK_CLEAR},    {"DEL", VK_DELETE},     {"DELETE", VK_DELETE},
    {"DOWN", VK_DOWN},      {"END", VK_END},          {"ENTER", VK_RETURN},   {"ESC", VK_ESCAPE},
    {"ESCAPE", VK_ESCAPE},  {"F1", VK_F1},            {"F10", VK_F10},        {"F11", VK_F11},
    {"F12", VK_F12},        {"F13", VK_F13},          {"F14", VK_F14},        {"F15", VK_F15},
    {"F16", VK_F16},        {"F2", VK_F2},            {"F3", VK_F3},          {"F4", VK_F4},
    {"F5", VK_F5},          {"F6", VK_F6},            {"F7", VK_F7},          {"F8", VK_F8},
    {"F9", VK_F9},          {"HELP", VK_HELP},        {"HOME", VK_HOME},      {"INS", VK_INSERT},
    {"LEFT", VK_LEFT},      {"NUMLOCK", VK_NUMLOCK},  {"PGDN", VK_NEXT},      {"PGUP", VK_PRIOR},
    {"PRTSC", VK_PRINT},    {"RIGHT", VK_RIGHT},      {"SCROLLLOCK", VK_SCROLL}, {"TAB", VK_TAB},
    {"UP", VK_UP},
}};

// A set of virtual keys, one bit per code, word w holding codes 32w..32w+31.
struct TKeySet {
  std::array<std::uint32_t, 8> Words;
  constexpr bool Contains(BYTE Vk) const { return (Words[Vk / 32] >> (Vk % 32)) & 1u; }
};

// Keys injected with KEYEVENTF_EXTENDEDKEY: Page Up, Page Down, End, Home,
// the four arrows, Insert and Delete.
inline constexpr TKeySet ExtendedKeySet = {{0, 0x61FE, 0, 0, 0, 0, 0, 0}};

// Where a SendKeys call's keys and messages go. The system's keyboard and
// message boxes unless a caller (the port monitor) gives its own, which then
// sees everything the call would do and nothing reaches the system.
class TKeyOutput {
 public:
  virtual ~TKeyOutput() = default;
  virtual void KeyEvent(BYTE Vk, BYTE Scan, DWORD Flags) = 0;
  // Key code of a character, as VkKeyScanA gives it; NoKey when none.
  virtual WORD KeyScan(char32_t Ch) = 0;
  // A "SendKeys" message; returns when it has been seen.
  virtual void Message(std::string_view Text) = 0;
  // The NumLock toggle of the calling thread's key-state table.
  virtual void ToggleNumLock() = 0;
  // A chord the chord rule kept from being pressed, named as ChordName does.
  virtual void Refused(const std::string& /*Chord*/) {}
};

// The system's keyboard: keybd_event, VkKeyScanA (VkKeyScanW for characters
// outside Windows-1252), ShowKeyMessage and the thread's key-state table.
TKeyOutput& SystemKeyOutput();

// How the text of a call is read.
enum class TKeyMode {
  Keys,  // the key-sequence syntax
  Text,  // every character typed as itself: CR, LF and CR LF type Return,
         // TAB types Tab, other control characters are dropped
};

// Which chords (a key with the modifiers held for it) a text in key syntax
// may press.
struct TChordRule {
  enum TKind {
    All,   // every chord
    Safe,  // characters and Shift with them, and Return, Tab, the arrows,
           // Home, End, Page Up/Down, Backspace, Delete, Escape, F1-F12, with
           // no Ctrl or Alt
    List,  // Safe and the chords of Allowed, but never a chord that leaves
           // the window: Ctrl+Alt with F1-F12, Delete or Backspace
  } Kind = All;
  // Entries in key syntax: "+", "^", "%" then one character or braced key
  // name ("^c", "%{F4}"). Resolved through the layout at each call.
  std::vector<std::u32string> Allowed;
};

// Parses a comma-separated list of chords ("^c,^v,%{F4}"; "{,}" stands for
// the comma key). False, with what is wrong, when an entry is not one chord.
bool ParseChordList(std::u32string_view List, std::vector<std::u32string>& Entries, std::string& Problem);

// What a call did not type, for its caller to report.
struct TSendReport {
  std::vector<std::string> Refused;  // ChordName of each refused chord, in order
  unsigned DroppedControls = 0;      // control characters a Text call dropped
};

// Options of a call beyond the text; the defaults are SendKeys' own.
struct TSendOptions {
  TKeyMode Mode = TKeyMode::Keys;
  TChordRule Chords;
  TKeyOutput* Output = nullptr;  // null: SystemKeyOutput()
};

// "Ctrl+Alt+Shift+t"-style name of a chord: the modifiers of Shift (0x01
// Shift, 0x02 Ctrl, 0x04 Alt), then the key by its US-keyboard name; Ch names
// a key that has no name of its own (a character typed through a spare key).
std::string ChordName(BYTE Shift, BYTE Vk, char32_t Ch = 0);

// The state of one SendKeys call, shared by the primitives below.
struct TKeySendState {
  bool Wait = false;            // drain the thread's keyboard messages after each event
  bool InGroup = false;         // a "(" group is open: pending modifiers are kept
  bool ShiftPending = false;    // Shift was pressed by the text and is owed its release
  bool ControlPending = false;  // likewise Ctrl
  bool AltPending = false;      // likewise Alt
  // Under a chord rule other than All, "+", "^" and "%" only mark their
  // modifier pending: it goes down just before the first key it applies to
  // that the rule lets through, so a refused chord presses nothing at all.
  // The pending modifiers (0x01 Shift, 0x02 Ctrl, 0x04 Alt) not yet down:
  BYTE Deferred = 0;
  TKeyOutput* Output = nullptr;  // null: SystemKeyOutput()
};

// Key code of a braced key name (already upper-cased) with shift state 0, or
// NoKey after the message "Invalid Key Name".
WORD LookupKeyName(std::string_view Name);

// One keybd_event; with State.Wait, then dispatches every keyboard message
// waiting in the calling thread's queue.
void InjectKeyEvent(TKeySendState& State, BYTE Vk, BYTE Scan, DWORD Flags);

// Count key-downs of Vk, each followed by its key-up when Release is set.
// VK_NUMLOCK instead flips NumLock's toggle in the calling thread's
// key-state table once, whatever Count and Release are, and sends nothing.
void PressKey(TKeySendState& State, BYTE Vk, WORD Count, bool Release);

// The key-up of Vk.
void ReleaseKey(TKeySendState& State, BYTE Vk);

// PressKey on the key code's virtual key, with the modifiers of its shift
// state pressed before (Shift, Ctrl, Alt) and released after, in that order.
void SendChord(TKeySendState& State, WORD Key, WORD Count, bool Release);

// Releases the modifiers the text left pending (Shift, Ctrl, Alt) unless a
// group is open.
void ReleasePendingModifiers(TKeySendState& State);

// Modal "SendKeys" message box with an OK button; returns when it is closed.
void ShowKeyMessage(std::string_view Text);

// Types Text (Windows-1252, up to its NUL). True once the whole text was
// read, even if some keys were rejected with a message; false for an empty
// or null text and after "No Close". A repeat count that is not an integer
// raises EConvertError. Modifiers the text leaves down are released before
// returning or raising.
bool SendKeys(const char* Text, bool Wait);

// The same for Unicode text, read as Options say. In Keys mode the text ends
// at its first NUL, as above; in Text mode the result is false only for a
// text with nothing to type. Report, when given, receives what was refused
// or dropped.
bool SendKeys(std::u32string_view Text, bool Wait, const TSendOptions& Options, TSendReport* Report = nullptr);
