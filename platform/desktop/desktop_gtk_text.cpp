/*
 * Replaces the markers byte by byte and converts to UTF-8 last: "&Save_as && go" becomes
 * "_Save__as & go", and a lone "&" at the end is dropped.
 */
#include "platform/desktop/desktop_gtk_text.h"

#include "platform/runtime/runtime.h"

std::string MnemonicLabel(const std::string& Caption) {
  std::string Out;
  for (size_t I = 0; I < Caption.size(); ++I) {
    char C = Caption[I];
    if (C == '&') {
      if (I + 1 < Caption.size() && Caption[I + 1] == '&') {
        Out += '&';
        ++I;
      } else if (I + 1 < Caption.size()) {
        Out += '_';
      }
    } else if (C == '_') {
      Out += "__";
    } else {
      Out += C;
    }
  }
  return Cp1252ToUtf8(Out);
}
