// Maps arbitrary line settings onto termios and checks the result against
// an independent reading of what each value means. Input: the five 32-bit
// values that reach the mapping (BaudRate, DataBits, StopBits, Parity,
// FlowControl; the port number picks a device and never gets here), then
// optionally the bytes of the termios record the mapping starts from.
#include <termios.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "serlib/line_attr.h"

namespace {

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "fuzz_serlib: %s\n", What);
  std::abort();
}

// The speed a Bxxx constant stands for, in bits per second.
std::optional<std::int32_t> RateOf(speed_t Speed) {
  switch (Speed) {
    case B50: return 50;          case B75: return 75;          case B110: return 110;
    case B134: return 134;        case B150: return 150;        case B200: return 200;
    case B300: return 300;        case B600: return 600;        case B1200: return 1200;
    case B1800: return 1800;      case B2400: return 2400;      case B4800: return 4800;
    case B9600: return 9600;      case B19200: return 19200;    case B38400: return 38400;
    case B57600: return 57600;    case B115200: return 115200;  case B230400: return 230400;
    case B460800: return 460800;  case B500000: return 500000;  case B576000: return 576000;
    case B921600: return 921600;  case B1000000: return 1000000; case B1152000: return 1152000;
    case B1500000: return 1500000; case B2000000: return 2000000; case B2500000: return 2500000;
    case B3000000: return 3000000; case B3500000: return 3500000; case B4000000: return 4000000;
    default: return std::nullopt;
  }
}

bool KnownRate(std::int32_t Rate) {
  static const std::int32_t Rates[] = {50,     75,      110,     134,     150,     200,     300,     600,
                                       1200,   1800,    2400,    4800,    9600,    19200,   38400,   57600,
                                       115200, 230400,  460800,  500000,  576000,  921600,  1000000, 1152000,
                                       1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
  for (std::int32_t r : Rates)
    if (r == Rate) return true;
  return false;
}

bool Has(tcflag_t Flags, tcflag_t Bits) { return (Flags & Bits) == Bits; }
bool HasNone(tcflag_t Flags, tcflag_t Bits) { return (Flags & Bits) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::int32_t v[5];
  if (Size < sizeof v) return -1;
  std::memcpy(v, Data, sizeof v);
  const auto [Baud, DataBits, StopBits, Parity, Flow] = v;

  termios Start{};
  std::memcpy(&Start, Data + sizeof v, Size - sizeof v < sizeof Start ? Size - sizeof v : sizeof Start);
  termios Attr = Start;
  bool Ok = MakeLineAttr(Attr, Baud, DataBits, StopBits, Parity, Flow);

  bool Valid = KnownRate(Baud) && DataBits >= 5 && DataBits <= 8 && (StopBits == 1 || StopBits == 2) &&
               Parity >= 0 && Parity <= 4 && Flow >= 0 && Flow <= 2;
  if (Ok != Valid) Fail(Ok ? "accepted values out of range" : "rejected valid values");
  if (!Ok) {
    if (std::memcmp(&Attr, &Start, sizeof Attr) != 0) Fail("a rejected call changed the record");
    return 0;
  }

  auto In = RateOf(cfgetispeed(&Attr)), Out = RateOf(cfgetospeed(&Attr));
  if (!In || !Out || *In != Baud || *Out != Baud) Fail("speed");
  static const tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
  if ((Attr.c_cflag & CSIZE) != Sizes[DataBits - 5]) Fail("character size");
  if (((Attr.c_cflag & CSTOPB) != 0) != (StopBits == 2)) Fail("stop bits");
  bool Enabled = Attr.c_cflag & PARENB, Odd = Attr.c_cflag & PARODD, Stick = Attr.c_cflag & CMSPAR;
  // none, odd, even, mark (stick 1 = odd sense), space (stick 0)
  static const bool Want[5][3] = {{false, false, false}, {true, true, false}, {true, false, false},
                                  {true, true, true},    {true, false, true}};
  if (Enabled != Want[Parity][0] || (Enabled && (Odd != Want[Parity][1] || Stick != Want[Parity][2])))
    Fail("parity");
  if (Has(Attr.c_cflag, CRTSCTS) != (Flow == 2)) Fail("hardware flow control");
  if (Has(Attr.c_iflag, IXON) != (Flow == 1) || Has(Attr.c_iflag, IXOFF) != (Flow == 1)) Fail("software flow control");
  if (Attr.c_iflag & IXANY) Fail("IXANY lets any byte restart output");
  if (!Has(Attr.c_cflag, CREAD | CLOCAL)) Fail("receiver off or modem lines watched");
  // Raw: every byte arrives as sent, and reads never block.
  if (!HasNone(Attr.c_iflag, ISTRIP | INLCR | IGNCR | ICRNL | PARMRK | IGNBRK | BRKINT)) Fail("input is translated");
  if (!HasNone(Attr.c_lflag, ICANON | ECHO | ECHONL | ISIG | IEXTEN)) Fail("not raw");
  if (Attr.c_oflag & OPOST) Fail("output is processed");
  if (Attr.c_cc[VMIN] != 0 || Attr.c_cc[VTIME] != 0) Fail("reads can block");
  return 0;
}
