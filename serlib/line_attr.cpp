/*
 * Turns numeric line settings into termios flags and speeds: the rate is looked up, the ranges are
 * checked, and only then is Attr changed, raw mode first and the chosen settings on top.
 */
#include "serlib/line_attr.h"

#include <optional>

namespace {

std::optional<speed_t> SpeedConstant(std::int32_t BaudRate) {
  static const struct {
    std::int32_t Rate;
    speed_t Constant;
  } Speeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  // Only exact rates match: 14400 is not in the table, so MakeLineAttr refuses it.
  for (const auto& S : Speeds)
    if (S.Rate == BaudRate) return S.Constant;
  return std::nullopt;
}

}  // namespace

// Raw mode with the given line settings; false when a value is out of range.
bool MakeLineAttr(termios& Attr, std::int32_t BaudRate, std::int32_t DataBits, std::int32_t StopBits,
                  std::int32_t Parity, std::int32_t FlowControl) {
  auto Speed = SpeedConstant(BaudRate);
  if (!Speed || DataBits < 5 || DataBits > 8 || (StopBits != 1 && StopBits != 2) || Parity < 0 ||
      Parity > 4 || FlowControl < 0 || FlowControl > 2)
    return false;
  cfmakeraw(&Attr);
  // cfmakeraw sets eight data bits and leaves some of these flags as the caller had them, so they
  // are cleared before the settings are added.
  Attr.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  Attr.c_cflag |= CLOCAL | CREAD;
  static const tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
  // Relies on the range check above: 5 to 8 data bits give index 0 to 3.
  Attr.c_cflag |= Sizes[DataBits - 5];
  if (StopBits == 2) Attr.c_cflag |= CSTOPB;
  // 0 adds no flag, so no parity; 1 is odd, 2 even. With CMSPAR the parity bit is fixed: 3 sends
  // it as 1 (mark), 4 as 0 (space).
  switch (Parity) {
    case 1: Attr.c_cflag |= PARENB | PARODD; break;
    case 2: Attr.c_cflag |= PARENB; break;
    case 3: Attr.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: Attr.c_cflag |= PARENB | CMSPAR; break;
  }
  Attr.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
  if (FlowControl == 1) Attr.c_iflag |= IXON | IXOFF;
  if (FlowControl == 2) Attr.c_cflag |= CRTSCTS;
  // Reads never block: readiness is waited for with poll.
  Attr.c_cc[VMIN] = 0;
  Attr.c_cc[VTIME] = 0;
  cfsetispeed(&Attr, *Speed);
  cfsetospeed(&Attr, *Speed);
  return true;
}
