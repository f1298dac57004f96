// The runtime pieces that the program's units share: the exception family
// that carries a message text, the text-to-integer conversion used both
// for braced key counts and for stored settings, and the channel for
// notices.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Root of the failure family. Message is single-byte Windows-1252 text.
class Exception : public std::exception {
 public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Raised when a text is not a valid integer.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Converts Text to a 32-bit integer. Leading spaces are skipped; then either
// an optional sign and decimal digits (-2147483648..2147483647), or "$", "x",
// "X", "0x", "0X" and hexadecimal digits up to FFFFFFFF, taken as a 32-bit
// two's-complement pattern. Nothing may follow the digits. Returns false,
// leaving Value untouched, when the text does not convert.
bool TryStrToInt(std::string_view Text, std::int32_t& Value);

// As TryStrToInt, raising EConvertError "'%s' is not a valid integer value".
std::int32_t StrToInt(std::string_view Text);

// As TryStrToInt, giving Default when the text does not convert.
std::int32_t StrToIntDef(std::string_view Text, std::int32_t Default);

// "%d" of Value: "-" for negatives, no leading zeros, no blanks.
std::string IntToStr(std::int32_t Value);

// Windows-1252 bytes to UTF-8, for handing text to a desktop toolkit.
std::string Cp1252ToUtf8(std::string_view Text);

// UTF-8 to Windows-1252; characters with no Windows-1252 form become '?'.
std::string Utf8ToCp1252(std::string_view Text);

// The Unicode code point of a Windows-1252 byte; the five bytes the code
// page leaves undefined stand for the control characters of the same number,
// so every byte goes there and back unchanged.
char32_t Cp1252ToCodePoint(unsigned char Byte);
// The Windows-1252 byte of a code point; -1 when the code page has none.
int CodePointToCp1252(char32_t Ch);
// A code point as UTF-8.
std::string CodePointToUtf8(char32_t Ch);

// The folder holding the running program, with a trailing slash; empty when
// it cannot be told. Helpers the program loads or starts are looked for
// there first, so a build runs from its own folder before an install.
std::string ProgramFolder();

// Notices: what the platform has to tell the user that is no call's result
// (a damaged settings file set aside, where the tray icon went). The
// platform never prints them itself: it hands each one, as UTF-8 text
// without the program's name, to the handler the start-up code installs,
// which decides what the user sees. Without a handler they are dropped.
// The handler may be called on any thread.
using NoticeHandler = void (*)(const std::string& Text);

// Installs Handler (null drops notices) and gives back the one before.
NoticeHandler SetNoticeHandler(NoticeHandler Handler);

// Hands Text to the installed handler.
void PlatformNotice(const std::string& Text);
