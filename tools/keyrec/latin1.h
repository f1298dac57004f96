// Latin-1 to UTF-8: how quorvane-keyrec writes the text of a key when no
// input method is available, and how its readers spell what they expect.
#pragma once

#include <string>
#include <string_view>

inline std::string Latin1ToUtf8(std::string_view Text) {
  std::string Out;
  for (char Byte : Text) {
    const unsigned char C = static_cast<unsigned char>(Byte);
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}
