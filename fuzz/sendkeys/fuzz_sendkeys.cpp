// Types arbitrary bursts with SendKeys on the headless back end, under every
// scan setting, and checks what reached the keyboard: Shift, Ctrl and Alt
// are always up again when SendKeys returns or raises, its message boxes are
// its own, "No Close" is followed by nothing but those releases, and
// nothing but the conversion error escapes. Under a chord rule no key goes
// down with Ctrl or Alt that the rule refuses, and no modifier goes down
// for a refused chord; in text mode no Ctrl or Alt at all, and no syntax
// message. The first byte chooses the settings, the rest is the burst; a
// Windows-1252 text under the defaults is an exact heap copy plus its NUL,
// so reading past it is an AddressSanitizer report.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "keys/keysend.h"
#include "serial/scan.h"
#include "platform/backend/backend.h"
#include "platform/headless/keyboard.h"
#include "platform/headless/msgbox.h"
#include "platform/runtime/runtime.h"

namespace {

// A braced count of up to 65535 costs 131070 events; longer texts only
// multiply that without reaching new code.
constexpr std::size_t MaxText = 64;
// Texts that send more events than this are checked like any other but not
// kept in the corpus: their large counts reach no code that a small count
// does not, and mutating them would slow every later run.
constexpr std::size_t MaxKeptEvents = 2048;
// The recorder keeps every event; empty it now and then so a long text does
// not hold millions of them.
constexpr std::size_t FlushEvery = 4096;

struct Tracker {
  std::array<bool, 256> Down{};
  TScanSettings Settings;
  bool ModifierOnly = false;    // a Ctrl or Alt went down with no key since
  bool RuleBroken = false;      // a key the chord rule refuses went down
  bool ChordInTextMode = false;
  std::size_t Events = 0;
  std::size_t EventsAtNoClose = SIZE_MAX;
  std::size_t Boxes = 0;
  std::string LastBox;
  bool ReleaseOnlyAfterNoClose = true;
};

Tracker T;

bool IsModifier(BYTE Vk) {
  switch (Vk) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU:
    case VK_LSHIFT: case VK_RSHIFT: case VK_LCONTROL: case VK_RCONTROL: case VK_LMENU: case VK_RMENU:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "fuzz_sendkeys: %s\n", What);
  std::abort();
}

// Whether a key with these modifiers down may go down under the rule.
bool RuleAllows(bool Ctrl, bool Alt, BYTE Vk) {
  if (!Ctrl && !Alt) return true;
  if (T.Settings.Chords.Kind != TChordRule::List) return false;
  if (Ctrl && Alt && ((Vk >= VK_F1 && Vk <= VK_F12) || Vk == VK_DELETE || Vk == VK_BACK)) return false;
  // The list given below: ^c, %{F4}, ^%{F1}.
  return (Ctrl && !Alt && Vk == 'C') || (Alt && !Ctrl && Vk == VK_F4);
}

void OnKey(const HeadlessKeyEvent& E) {
  bool Up = E.Flags & KEYEVENTF_KEYUP;
  if (T.EventsAtNoClose != SIZE_MAX && !(Up && IsModifier(E.Vk))) T.ReleaseOnlyAfterNoClose = false;
  const bool Ctrl = T.Down[VK_CONTROL], Alt = T.Down[VK_MENU];
  if (!IsModifier(E.Vk) && !Up) {
    T.ModifierOnly = false;
    if (T.Settings.Chords.Kind != TChordRule::All && T.Settings.Mode == TKeyMode::Keys && !RuleAllows(Ctrl, Alt, E.Vk))
      T.RuleBroken = true;
    if (T.Settings.Mode == TKeyMode::Text && (Ctrl || Alt)) T.ChordInTextMode = true;
  }
  if ((E.Vk == VK_CONTROL || E.Vk == VK_MENU) && !Up) {
    if (T.Settings.Mode == TKeyMode::Text) T.ChordInTextMode = true;
    if (T.Settings.Chords.Kind != TChordRule::All) T.ModifierOnly = true;
  }
  // A deferred modifier goes down only for a key it applies to.
  if ((E.Vk == VK_CONTROL || E.Vk == VK_MENU) && Up && T.ModifierOnly) T.RuleBroken = true;
  T.Down[E.Vk] = !Up;
  if (++T.Events % FlushEvery == 0) ClearHeadlessKeyEvents();
}

int OnBox(const HeadlessMessageBox& B) {
  if (B.Caption != "SendKeys" || B.Owner != 0 || B.Type != MB_OK) Fail("a message box that is not SendKeys' own");
  if (B.Text != "Invalid Key Name" && B.Text != "Invalid KeyName" && B.Text != "No Close") Fail("unexpected message text");
  if (T.Settings.Mode == TKeyMode::Text && B.Text != "Invalid KeyName") Fail("a syntax message in text mode");
  if (T.EventsAtNoClose != SIZE_MAX) Fail("a message box after \"No Close\"");
  if (B.Text == "No Close") T.EventsAtNoClose = T.Events;
  ++T.Boxes;
  T.LastBox = B.Text;
  return IDOK;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallBackend(LinkedBackend());
  ResetHeadlessKeyboard();
  SetHeadlessKeyEventHandler(OnKey);
  SetHeadlessMessageBoxHandler(OnBox);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0 || Size > MaxText + 1) return -1;  // not added to the corpus
  T = Tracker{};
  const std::uint8_t Choice = Data[0];
  T.Settings.Encoding = Choice % 3 == 0 ? TEncoding::Windows1252 : Choice % 3 == 1 ? TEncoding::Utf8 : TEncoding::Auto;
  T.Settings.Mode = (Choice / 3) % 2 ? TKeyMode::Text : TKeyMode::Keys;
  const int Rule = (Choice / 6) % 3;
  T.Settings.Chords.Kind = Rule == 0 ? TChordRule::All : Rule == 1 ? TChordRule::Safe : TChordRule::List;
  if (Rule == 2) T.Settings.Chords.Allowed = {U"^c", U"%{F4}", U"^%{F1}"};
  ++Data, --Size;

  std::unique_ptr<char[]> Text(new char[Size + 1]);
  std::memcpy(Text.get(), Data, Size);
  Text[Size] = '\0';
  const TDecodedBurst Decoded = DecodeBurst(std::string_view(Text.get(), Size), T.Settings.Encoding);
  const bool KeysMode = T.Settings.Mode == TKeyMode::Keys;
  std::size_t L = KeysMode ? std::min(Decoded.Text.find(U'\0'), Decoded.Text.size()) : Decoded.Text.size();

  ClearHeadlessKeyEvents();
  ClearHeadlessMessageBoxes();
  bool Raised = false, Result = false;
  try {
    if (T.Settings.IsDefault()) {
      // What the reader hands over under the defaults: the bytes themselves.
      Result = SendKeys(Text.get(), false);
    } else {
      TSendOptions Options;
      Options.Mode = T.Settings.Mode;
      Options.Chords = T.Settings.Chords;
      TSendReport Report;
      Result = SendKeys(Decoded.Text, false, Options, &Report);
    }
  } catch (const EConvertError& E) {
    std::string_view M = E.Message();
    if (!M.starts_with('\'') || !M.ends_with("' is not a valid integer value")) Fail("conversion error with another message");
    if (!KeysMode) Fail("a conversion error in text mode");
    Raised = true;
  }
  // Anything else thrown escapes to libFuzzer as a crash.

  for (int Vk = 0; Vk < 256; ++Vk) {
    if (IsModifier(static_cast<BYTE>(Vk)) && T.Down[Vk]) Fail("a modifier is left down");
  }
  if (T.RuleBroken) Fail("a chord the rule refuses went down, or a modifier for one");
  if (T.ChordInTextMode) Fail("Ctrl or Alt in text mode");
  if (L == 0 && (Result || T.Events || T.Boxes)) Fail("an empty text did something");
  if (!T.ReleaseOnlyAfterNoClose) Fail("a key other than a modifier release after \"No Close\"");
  if (!Raised && L > 0) {
    bool NoClose = T.EventsAtNoClose != SIZE_MAX;
    if (KeysMode && Result == NoClose) Fail("the result does not match \"No Close\"");
    if (!KeysMode && !Result) Fail("a text with characters gave false");
  }
  if (Raised && T.EventsAtNoClose != SIZE_MAX) Fail("a conversion error after \"No Close\"");
  return T.Events > MaxKeptEvents ? -1 : 0;
}
