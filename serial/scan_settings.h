// The settings that say how the bytes of a scan are read and typed. They
// are REG_SZ values beside the port settings, under
// HKEY_CURRENT_USER\Software\Brastovel\Quorvane, read with the same rules:
// a missing value, or one whose text is not valid, means the default; a
// value of a type other than text raises ERegistryException. The defaults
// are the program's behaviour without them.
//
// SettingDefs() is the one table of them: a setting is one entry, and the
// command line (--set, --show-settings, --help) and the reader take every
// setting from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keys/keysend.h"

struct TSettingDef {
  std::string_view Name;     // value name in the settings key
  std::string_view Default;  // stored form of the default
  // The valid values, in their stored spelling; a value given in another
  // case is taken as that one. Empty for a free-form setting.
  std::vector<std::string_view> Choices;
  std::string_view Values;  // how the valid values are described to the user
  std::string_view Help;    // what the setting does, one line
  // A free-form setting's check: its stored form (Windows-1252) from a
  // value given as UTF-8, or false with what is wrong.
  bool (*Check)(std::string_view Value, std::string& Stored, std::string& Problem) = nullptr;
  // Read once, when the driver starts, rather than before each burst.
  bool AtStart = false;
};

const std::vector<TSettingDef>& SettingDefs();

// The entry named Name (without regard to ASCII case), or null.
const TSettingDef* FindSetting(std::string_view Name);

// The stored form of Value (UTF-8) when it is valid for Def; false, with
// what is wrong, when it is not.
bool CheckSetting(const TSettingDef& Def, std::string_view Value, std::string& Stored, std::string& Problem);

// The stored text of Def (from the user's store or the system-wide
// defaults), or its default when it is missing or not valid; Problem, when
// given, is what is wrong with the stored value, empty when nothing is.
// Raises ERegistryException as the port settings do.
std::string ReadSetting(const TSettingDef& Def, std::string* Problem = nullptr);

// Stores Stored (a form CheckSetting gave) as REG_SZ. Raises
// ERegistryException as SavePortSettings does.
void WriteSetting(const TSettingDef& Def, const std::string& Stored);

// How a burst's bytes become characters.
enum class TEncoding {
  Windows1252,  // each byte one character
  Utf8,         // UTF-8; each invalid sequence one U+FFFD
  Auto,         // UTF-8 when the burst is valid UTF-8 with a multi-byte
                // sequence in it, else Windows-1252
};

// The reading of a scan, as the settings give it.
struct TScanSettings {
  TEncoding Encoding = TEncoding::Windows1252;
  TKeyMode Mode = TKeyMode::Keys;
  TChordRule Chords;
  // No setting changed from its default: bursts go to SendKeys as they are.
  bool IsDefault() const {
    return Encoding == TEncoding::Windows1252 && Mode == TKeyMode::Keys && Chords.Kind == TChordRule::All;
  }
};

// Reads the settings now. Raises ERegistryException as above.
TScanSettings LoadScanSettings();

// The settings for the next burst: read again when the per-user store or a
// system-wide defaults file has changed since the last read (so a value
// --set wrote is taken at the next burst). When that read raises, the
// settings from before stay, and the error goes to standard error once.
// For the reader thread; safe to call from any thread.
TScanSettings CurrentScanSettings();
