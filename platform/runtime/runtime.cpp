/*
 * Converts between text and integers and between Windows-1252, code points and UTF-8, passes
 * notices to an installed handler, and finds the program's folder. StrToInt and StrToIntDef both
 * rest on TryStrToInt and differ only in how they answer a failure. The code page conversions
 * share one table for bytes 0x80 to 0x9F, where a zero entry makes the byte map to the control
 * character of the same number. The installed handler is the only state that changes.
 */
#include "platform/runtime/runtime.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Windows-1252 0x80..0x9F; 0 where the code page leaves the byte undefined.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& Out, char32_t c) {
  if (c < 0x80) {
    Out += static_cast<char>(c);
  } else if (c < 0x800) {
    Out += static_cast<char>(0xC0 | (c >> 6));
    Out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    Out += static_cast<char>(0xE0 | (c >> 12));
    Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (c >> 18));
    Out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool TryStrToInt(std::string_view Text, std::int32_t& Value) {
  std::size_t i = 0;
  while (i < Text.size() && Text[i] == ' ') ++i;
  if (i == Text.size()) return false;

  bool Hex = false;
  if (Text[i] == '$' || Text[i] == 'x' || Text[i] == 'X') {
    Hex = true;
    ++i;
  } else if (Text[i] == '0' && i + 1 < Text.size() && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
    Hex = true;
    i += 2;
  }

  if (Hex) {
    if (i == Text.size()) return false;
    std::uint64_t v = 0;
    for (; i < Text.size(); ++i) {
      int d = HexDigit(Text[i]);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
      // Testing after each digit keeps v within 32 bits before the next multiplication, so the
      // 64-bit value cannot overflow however long the text is.
      if (v > 0xFFFFFFFFull) return false;
    }
    // The bit pattern is kept, so "$FFFFFFFF" gives -1.
    Value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
  }

  bool Negative = false;
  // A sign belongs to decimal text only: "-$10" fails below because '$' is no decimal digit.
  if (Text[i] == '+' || Text[i] == '-') {
    Negative = Text[i] == '-';
    ++i;
  }
  if (i == Text.size()) return false;
  std::int64_t v = 0;
  // The magnitude is built up as a positive 64-bit number, so the negative limit can be one larger
  // and -2147483648 converts.
  const std::int64_t Limit = Negative ? 2147483648LL : 2147483647LL;
  for (; i < Text.size(); ++i) {
    char c = Text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > Limit) return false;
  }
  Value = static_cast<std::int32_t>(Negative ? -v : v);
  return true;
}

std::int32_t StrToInt(std::string_view Text) {
  std::int32_t v = 0;
  if (!TryStrToInt(Text, v)) {
    throw EConvertError("'" + std::string(Text) + "' is not a valid integer value");
  }
  return v;
}

std::int32_t StrToIntDef(std::string_view Text, std::int32_t Default) {
  std::int32_t v = Default;
  return TryStrToInt(Text, v) ? v : Default;
}

std::string IntToStr(std::int32_t Value) {
  char Buffer[16];
  // The longest result, "-2147483648", needs 12 bytes with its terminator.
  std::snprintf(Buffer, sizeof Buffer, "%d", Value);
  return Buffer;
}

char32_t Cp1252ToCodePoint(unsigned char Byte) {
  if (Byte >= 0x80 && Byte < 0xA0 && kHighControls[Byte - 0x80]) return kHighControls[Byte - 0x80];
  return Byte;
}

int CodePointToCp1252(char32_t Ch) {
  if (Ch < 0x80 || (Ch >= 0xA0 && Ch <= 0xFF)) return static_cast<int>(Ch);
  // An undefined slot matches its own control character, so U+0081 gives 0x81. U+0080 gives -1,
  // because byte 0x80 stands for U+20AC.
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] ? kHighControls[i] == Ch : Ch == char32_t(0x80 + i)) return 0x80 + i;
  return -1;
}

std::string CodePointToUtf8(char32_t Ch) {
  std::string Out;
  AppendUtf8(Out, Ch);
  return Out;
}

std::string Cp1252ToUtf8(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (char ch : Text) {
    auto b = static_cast<unsigned char>(ch);
    char32_t c = b;
    if (b >= 0x80 && b < 0xA0) c = kHighControls[b - 0x80] ? kHighControls[b - 0x80] : b;
    AppendUtf8(Out, c);
  }
  return Out;
}

std::string Utf8ToCp1252(std::string_view Text) {
  std::string Out;
  std::size_t i = 0;
  while (i < Text.size()) {
    auto b = static_cast<unsigned char>(Text[i]);
    char32_t c;
    std::size_t n;
    if (b < 0x80) {
      c = b, n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, n = 4;
    } else {
      Out += '?';
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text becomes a single '?' and ends the conversion.
    if (i + n > Text.size()) {
      Out += '?';
      break;
    }
    bool Valid = true;
    for (std::size_t k = 1; k < n; ++k) {
      auto cb = static_cast<unsigned char>(Text[i + k]);
      if ((cb & 0xC0) != 0x80) Valid = false;
      c = (c << 6) | (cb & 0x3F);
    }
    // A broken sequence uses up only its lead byte, so the bytes after it are read afresh: C3 41
    // becomes "?A".
    i += Valid ? n : 1;
    if (!Valid) {
      Out += '?';
      continue;
    }
    // These five control characters go back to their own bytes, which keeps the round trip through
    // Cp1252ToUtf8 exact.
    bool Undefined = c >= 0x80 && c < 0xA0 && kHighControls[c - 0x80] == 0;
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF) || Undefined) {
      Out += static_cast<char>(c);
      continue;
    }
    char Found = '?';
    for (int k = 0; k < 32; ++k) {
      if (kHighControls[k] == c) Found = static_cast<char>(0x80 + k);
    }
    Out += Found;
  }
  return Out;
}

namespace {

std::atomic<NoticeHandler> InstalledNoticeHandler{nullptr};

}  // namespace

NoticeHandler SetNoticeHandler(NoticeHandler Handler) { return InstalledNoticeHandler.exchange(Handler); }

void PlatformNotice(const std::string& Text) {
  // Loaded once, so the null test and the call see the same pointer even if another thread swaps
  // the handler in between.
  if (NoticeHandler Handler = InstalledNoticeHandler.load()) Handler(Text);
}

std::string ProgramFolder() {
  char Path[PATH_MAX];
  // readlink adds no terminator, so the string below is built from the returned length.
  ssize_t N = readlink("/proc/self/exe", Path, sizeof Path - 1);
  if (N <= 0) return {};
  std::string Exe(Path, size_t(N));
  auto Slash = Exe.rfind('/');
  return Slash == std::string::npos ? std::string() : Exe.substr(0, Slash + 1);
}
