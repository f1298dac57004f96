#include "platform/desktop/gui/desktop_boxes.h"

namespace {

constexpr int IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDTRYAGAIN = 10, IDCONTINUE = 11;

}  // namespace

std::vector<DesktopBoxButton> DesktopBoxButtons(UINT Type) {
  switch (Type & 0xF) {
    case 1: return {{"OK", IDOK}, {"Cancel", IDCANCEL}};
    case 2: return {{"_Abort", IDABORT}, {"_Retry", IDRETRY}, {"_Ignore", IDIGNORE}};
    case 3: return {{"_Yes", IDYES}, {"_No", IDNO}, {"Cancel", IDCANCEL}};
    case 4: return {{"_Yes", IDYES}, {"_No", IDNO}};
    case 5: return {{"_Retry", IDRETRY}, {"Cancel", IDCANCEL}};
    case 6: return {{"Cancel", IDCANCEL}, {"_Try Again", IDTRYAGAIN}, {"_Continue", IDCONTINUE}};
    default: return {{"OK", IDOK}};
  }
}

int DesktopBoxDefaultAnswer(UINT Type) {
  auto Buttons = DesktopBoxButtons(Type);
  size_t Default = (Type >> 8) & 0xF;
  return Buttons[Default < Buttons.size() ? Default : 0].Answer;
}
