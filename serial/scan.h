// What becomes of a burst's bytes under the scan settings
// (serial/scan_settings.h): how they are decoded, and the typing of a
// burst with what it did not type reported.
//
// Each burst is decoded on its own: a UTF-8 sequence split between two
// bursts is invalid in both (under auto, both are then read as
// Windows-1252).
#pragma once

#include <string>
#include <string_view>

#include "keys/keysend.h"
#include "serial/scan_settings.h"

struct TDecodedBurst {
  std::u32string Text;
  bool Utf8 = false;     // read as UTF-8 (else as Windows-1252)
  unsigned Invalid = 0;  // invalid UTF-8 sequences, each read as U+FFFD
};

TDecodedBurst DecodeBurst(std::string_view Bytes, TEncoding Encoding);

// Types Burst as Settings say. Refused
// chords and dropped control characters are reported once for the burst
// on standard error, refused chords also to the system log (never the
// scanned text). A
// braced count that is not a number raises EConvertError, as SendKeys does.
void TypeScan(const std::string& Burst, const TScanSettings& Settings);

// The report line for what a burst did not type; empty when it typed all.
std::string ScanReport(const TSendReport& Report, const TScanSettings& Settings);
