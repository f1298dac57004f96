// The mapping of serlib's line settings onto a termios record, kept apart
// from the device code so that it can be checked on its own.
#pragma once

#include <termios.h>

#include <cstdint>

// Sets Attr to raw mode with the given line settings (as as_Open takes
// them), non-blocking reads (VMIN 0, VTIME 0), receiver on and modem lines
// ignored. False, with Attr untouched, when a value is out of range or the
// speed is not one the system has.
bool MakeLineAttr(termios& Attr, std::int32_t BaudRate, std::int32_t DataBits, std::int32_t StopBits,
                  std::int32_t Parity, std::int32_t FlowControl);
