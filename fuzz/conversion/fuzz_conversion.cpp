// Checks the text-to-integer conversion against a second, independent
// reading of the same rules built on std::from_chars.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/runtime/runtime.h"

namespace {

// Skips leading spaces only, then lets the prefix choose base 16 or 10. A sign is looked for only
// in the decimal branch, so "-$5" and "$-5" both give nullopt.
std::optional<std::int32_t> Reference(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  // from_chars takes a minus of its own and stops quietly at a bad character; checking each one
  // first refuses "--5" and "12a", and the empty case a lone "$" or "-".
  auto AllOf = [](std::string_view s, bool hex) {
    if (s.empty()) return false;
    for (char c : s) {
      bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
      if (!ok) return false;
    }
    return true;
  };
  std::string_view digits;
  bool hex = false;
  if (t.starts_with("0x") || t.starts_with("0X")) {
    digits = t.substr(2), hex = true;
  } else if (t.starts_with("$") || t.starts_with("x") || t.starts_with("X")) {
    digits = t.substr(1), hex = true;
  }
  if (hex) {
    if (!AllOf(digits, true)) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    if (ec != std::errc() || p != digits.data() + digits.size() || v > 0xFFFFFFFFu) return std::nullopt;
    // The 32 bits are reinterpreted as signed, so "$FFFFFFFF" gives -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }
  bool neg = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  if (!AllOf(t, false)) return std::nullopt;
  // 64 bits hold the magnitude 2147483648, so "-2147483648" can be negated after parsing and still
  // pass the range check.
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 10);
  if (ec != std::errc()) return std::nullopt;  // far out of range
  if (neg) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  std::int32_t Got = 0;
  bool Ok = TryStrToInt(Text, Got);
  auto Want = Reference(Text);
  // The values are compared only when both sides accept the text.
  if (Ok != Want.has_value() || (Ok && Got != *Want)) std::abort();
  return 0;
}
