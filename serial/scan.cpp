#include "serial/scan.h"

#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/runtime/runtime.h"

namespace {

constexpr char32_t Replacement = 0xFFFD;

// UTF-8 as the web's decoders read it: each maximal invalid part of a
// sequence is one replacement character.
TDecodedBurst DecodeUtf8(std::string_view Bytes) {
  TDecodedBurst Out;
  Out.Utf8 = true;
  std::size_t i = 0;
  while (i < Bytes.size()) {
    const auto b = static_cast<unsigned char>(Bytes[i]);
    if (b < 0x80) {
      Out.Text += b;
      ++i;
      continue;
    }
    int Need;
    unsigned char Lower = 0x80, Upper = 0xBF;
    char32_t Cp;
    if (b >= 0xC2 && b <= 0xDF) {
      Need = 1, Cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      Need = 2, Cp = b & 0x0F;
      if (b == 0xE0) Lower = 0xA0;
      if (b == 0xED) Upper = 0x9F;  // no UTF-16 surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      Need = 3, Cp = b & 0x07;
      if (b == 0xF0) Lower = 0x90;
      if (b == 0xF4) Upper = 0x8F;
    } else {
      Out.Text += Replacement;
      ++Out.Invalid;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool Complete = true;
    for (int k = 0; k < Need; ++k, ++j) {
      const auto c = j < Bytes.size() ? static_cast<unsigned char>(Bytes[j]) : 0;
      if (j >= Bytes.size() || c < Lower || c > Upper) {
        Complete = false;
        break;
      }
      Cp = (Cp << 6) | (c & 0x3F);
      Lower = 0x80, Upper = 0xBF;
    }
    if (Complete) {
      Out.Text += Cp;
    } else {
      Out.Text += Replacement;
      ++Out.Invalid;
    }
    i = j;
  }
  return Out;
}

TDecodedBurst DecodeCp1252(std::string_view Bytes) {
  TDecodedBurst Out;
  for (char c : Bytes) Out.Text += Cp1252ToCodePoint(static_cast<unsigned char>(c));
  return Out;
}

// Refusals go to the system log too: someone may be trying the driver with
// crafted codes. Dropped control characters (a reader's framing, usually)
// would only fill it.
void Report(const std::string& Line, bool ToSystemLog) {
  std::fprintf(stderr, "quorvane: %s\n", Line.c_str());
  if (!ToSystemLog) return;
  static std::once_flag Opened;
  std::call_once(Opened, [] { openlog("quorvane", LOG_PID, LOG_USER); });
  syslog(LOG_WARNING, "%s", Line.c_str());
}

}  // namespace

TDecodedBurst DecodeBurst(std::string_view Bytes, TEncoding Encoding) {
  switch (Encoding) {
    case TEncoding::Utf8:
      return DecodeUtf8(Bytes);
    case TEncoding::Auto: {
      TDecodedBurst Utf8 = DecodeUtf8(Bytes);
      // Pure ASCII reads the same either way; only a multi-byte sequence
      // shows that the device speaks UTF-8.
      if (Utf8.Invalid == 0 && Utf8.Text.size() < Bytes.size()) return Utf8;
      return DecodeCp1252(Bytes);
    }
    case TEncoding::Windows1252:
      break;
  }
  return DecodeCp1252(Bytes);
}

std::string ScanReport(const TSendReport& R, const TScanSettings& Settings) {
  std::string Line;
  if (!R.Refused.empty()) {
    // Each chord once, in the order first refused.
    std::vector<std::string> Seen;
    for (const std::string& Chord : R.Refused)
      if (std::find(Seen.begin(), Seen.end(), Chord) == Seen.end()) Seen.push_back(Chord);
    Line = "a scan asked for " + std::to_string(R.Refused.size()) +
           (R.Refused.size() == 1 ? " chord" : " chords") + " that Chords=" +
           (Settings.Chords.Kind == TChordRule::Safe ? std::string("safe") : std::string("(list)")) +
           " refuses, not pressed:";
    for (const std::string& Chord : Seen) Line += " " + Chord;
  }
  if (R.DroppedControls) {
    if (!Line.empty()) Line += "; ";
    Line += "dropped " + std::to_string(R.DroppedControls) + " control character" +
            (R.DroppedControls == 1 ? "" : "s") + " of a scan (Mode=text)";
  }
  return Line;
}

void TypeScan(const std::string& Burst, const TScanSettings& Settings) {
  const TDecodedBurst Decoded = DecodeBurst(Burst, Settings.Encoding);
  TSendOptions Options;
  Options.Mode = Settings.Mode;
  Options.Chords = Settings.Chords;
  TSendReport R;
  // Reported also when a bad count ends the burst early.
  struct TReportAtEnd {
    const TSendReport& R;
    const TScanSettings& S;
    ~TReportAtEnd() {
      if (std::string Line = ScanReport(R, S); !Line.empty()) Report(Line, !R.Refused.empty());
    }
  } AtEnd{R, Settings};
  SendKeys(Decoded.Text, false, Options, &R);
}
