// Types arbitrary texts with SendKeys on the headless back end and checks
// what reached the keyboard: Shift, Ctrl and Alt are always up again when
// SendKeys returns or raises, its message boxes are its own, "No Close" is
// followed by nothing but those releases, and nothing but the conversion
// error escapes. The text is an exact heap copy plus its NUL, so reading
// past it is an AddressSanitizer report.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "keys/keysend.h"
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

void OnKey(const HeadlessKeyEvent& E) {
  bool Up = E.Flags & KEYEVENTF_KEYUP;
  if (T.EventsAtNoClose != SIZE_MAX && !(Up && IsModifier(E.Vk))) T.ReleaseOnlyAfterNoClose = false;
  T.Down[E.Vk] = !Up;
  if (++T.Events % FlushEvery == 0) ClearHeadlessKeyEvents();
}

int OnBox(const HeadlessMessageBox& B) {
  if (B.Caption != "SendKeys" || B.Owner != 0 || B.Type != MB_OK) Fail("a message box that is not SendKeys' own");
  if (B.Text != "Invalid Key Name" && B.Text != "Invalid KeyName" && B.Text != "No Close") Fail("unexpected message text");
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
  if (Size > MaxText) return -1;  // not added to the corpus
  std::unique_ptr<char[]> Text(new char[Size + 1]);
  std::memcpy(Text.get(), Data, Size);
  Text[Size] = '\0';
  std::size_t L = std::strlen(Text.get());

  T = Tracker{};
  ClearHeadlessKeyEvents();
  ClearHeadlessMessageBoxes();
  bool Raised = false, Result = false;
  try {
    Result = SendKeys(Text.get(), false);
  } catch (const EConvertError& E) {
    std::string_view M = E.Message();
    if (!M.starts_with('\'') || !M.ends_with("' is not a valid integer value")) Fail("conversion error with another message");
    Raised = true;
  }
  // Anything else thrown escapes to libFuzzer as a crash.

  for (int Vk = 0; Vk < 256; ++Vk) {
    if (IsModifier(static_cast<BYTE>(Vk)) && T.Down[Vk]) Fail("a modifier is left down");
  }
  if (L == 0 && (Result || T.Events || T.Boxes)) Fail("an empty text did something");
  if (!T.ReleaseOnlyAfterNoClose) Fail("a key other than a modifier release after \"No Close\"");
  if (!Raised && L > 0) {
    bool NoClose = T.EventsAtNoClose != SIZE_MAX;
    if (Result == NoClose) Fail("the result does not match \"No Close\"");
  }
  if (Raised && T.EventsAtNoClose != SIZE_MAX) Fail("a conversion error after \"No Close\"");
  return T.Events > MaxKeptEvents ? -1 : 0;
}
