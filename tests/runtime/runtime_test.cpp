/*
 * Pins down the runtime's conversions between text and 32-bit integers, and between Windows-1252
 * and UTF-8. A table drives the parsing functions through accepted and rejected spellings; the
 * other tests check the error text, decimal output and the code page mapping. The tests share no
 * state and can run in any order.
 */
#include "platform/runtime/runtime.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Case {
  std::string_view Text;
  std::optional<std::int32_t> Value;
};

TEST(runtime, text_to_integer_table) {
  using namespace std::string_view_literals;
  // Leading spaces pass, but trailing ones and tabs do not. Hex covers the full 32-bit pattern, so
  // $FFFFFFFF is -1, and it takes no sign. $000000001 shows that the value is limited, not the
  // digit count. The sv suffix keeps embedded NULs in the text.
  const Case Cases[] = {
      {"19200", 19200},         {" 19200", 19200},        {"   -7", -7},
      {"19200 ", std::nullopt}, {"19200a", std::nullopt}, {"$4B00", 19200},
      {"0x4B00", 19200},        {"0X4b00", 19200},        {"x4B00", 19200},
      {"X10", 16},              {"+19200", 19200},        {"", std::nullopt},
      {" ", std::nullopt},      {"\0"sv, std::nullopt},   {"2147483647", 2147483647},
      {"2147483648", std::nullopt}, {"-2147483648", INT32_MIN}, {"-2147483649", std::nullopt},
      {"$FFFFFFFF", -1},        {"$100000000", std::nullopt}, {"$000000001", 1},
      {"0007", 7},              {"-0", 0},                {"+", std::nullopt},
      {"-", std::nullopt},      {"$", std::nullopt},      {"0x", std::nullopt},
      {"-$10", std::nullopt},   {"+0x10", std::nullopt},  {"12\0" "3"sv, std::nullopt},
      {"1 2", std::nullopt},    {"\t5", std::nullopt},    {"$g", std::nullopt},
  };
  for (const auto& c : Cases) {
    // No row expects 12345, so a changed v is noticed after a failed conversion.
    std::int32_t v = 12345;
    bool ok = TryStrToInt(c.Text, v);
    EXPECT_EQ(ok, c.Value.has_value()) << "text '" << c.Text << "'";
    if (c.Value) {
      EXPECT_EQ(v, *c.Value) << "text '" << c.Text << "'";
    } else {
      EXPECT_EQ(v, 12345) << "failed conversion must not touch the value";
      EXPECT_EQ(StrToIntDef(c.Text, 9600), 9600);
    }
  }
}

TEST(runtime, conversion_error_message) {
  try {
    StrToInt("3 ");
    FAIL() << "no error raised";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'3 ' is not a valid integer value");
  }
}

TEST(runtime, int_to_str_is_plain_decimal) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-1), "-1");
  // INT32_MIN has no positive 32-bit counterpart, so negating it before printing would overflow.
  EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
  EXPECT_EQ(IntToStr(2147483647), "2147483647");
}

TEST(runtime, code_page_round_trip) {
  std::string All;
  // An int counter, because an unsigned char could never reach 256 and the loop would not end.
  for (int c = 1; c < 256; ++c) All += static_cast<char>(c);
  std::string Utf8 = Cp1252ToUtf8(All);
  EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");
  EXPECT_EQ(Cp1252ToUtf8("\xE3"), "\xC3\xA3");
  std::string Back = Utf8ToCp1252(Utf8);
  EXPECT_EQ(Back, All);
  // U+2603 is not in Windows-1252; its three UTF-8 bytes become one question mark, not three.
  EXPECT_EQ(Utf8ToCp1252("\xE2\x98\x83"), "?");
}

}  // namespace
