// The line format of the test windows' logs: text with backslash and the
// control characters escaped, so that one event stays on one line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// "\\" for a backslash, "\xNN" for a control character or DEL, other bytes
// as they are.
inline std::string EscapeRecorded(std::string_view Text) {
  std::string Out;
  for (const char Ch : Text) {
    const auto C = static_cast<unsigned char>(Ch);
    if (C == '\\') {
      Out += "\\\\";
    } else if (C < 0x20 || C == 0x7F) {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
      Out += Hex;
    } else {
      Out += Ch;
    }
  }
  return Out;
}
