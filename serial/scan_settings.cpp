/*
 * Holds one table of scan settings and checks text against it, both when a user gives a value and
 * when one is read back. CheckSetting turns given text into its stored spelling, and ReadSetting
 * puts stored text through the same check, so an invalid one falls back to the default.
 * LoadScanSettings builds the reader's settings from those results. CurrentScanSettings caches
 * them under a lock and loads them again only when the stamp of the files behind them changes.
 */
#include "serial/scan_settings.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <tuple>

#include "platform/backend/backend.h"
#include "platform/kernel/startup_backend.h"
#include "platform/registry/reg_ini_file.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/system_defaults.h"

namespace {

// HKEY_CURRENT_USER\Software\Brastovel\Quorvane, as the port settings.
const char* const BaseKey = "Software\\Brastovel";
const char* const Section = "Quorvane";

std::u32string Utf8ToCodePoints(std::string_view Text) {
  // Through the code page: a chord list is stored in it.
  std::u32string Out;
  for (char c : Utf8ToCp1252(Text)) Out += Cp1252ToCodePoint(static_cast<unsigned char>(c));
  return Out;
}

bool CheckChordList(std::string_view Value, std::string& Stored, std::string& Problem) {
  const std::string Bytes = Utf8ToCp1252(Value);
  // The round trip finds characters the code page cannot hold: "ł" cannot come back from
  // Windows-1252 as itself, so the list is refused before a substitute is stored.
  if (Cp1252ToUtf8(Bytes) != Value) {
    Problem = "a chord list holds only characters of Windows-1252";
    return false;
  }
  std::vector<std::u32string> Entries;
  if (!ParseChordList(Utf8ToCodePoints(Value), Entries, Problem)) return false;
  Stored = Bytes;
  return true;
}

// Folds only A to Z, whatever the locale; bytes of accented letters must match exactly.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto Lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string Trimmed(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
  return std::string(Text);
}

// The names of the linked back end's ways of typing, so that a new one is
// a valid value the moment the back end lists it.
bool CheckInjectorName(std::string_view Value, std::string& Stored, std::string& Problem) {
  std::string Names = "auto";
  for (const PlatformKeyInjector& I : Backend().KeyInjectors(PlatformStartOptions{}, false)) {
    if (SameAscii(I.Name, Value)) {
      // The back end's own spelling is stored, not the case the user typed.
      Stored = I.Name;
      return true;
    }
    Names += ", " + I.Name;
  }
  Problem = "\"" + std::string(Value) + "\" is no way of typing keys; use one of: " + Names;
  return false;
}

}  // namespace

const std::vector<TSettingDef>& SettingDefs() {
  // LoadScanSettings looks up Encoding, Mode and Chords without a null check and compares their
  // values with literals in this exact spelling, so a rename here must be made there too.
  static const std::vector<TSettingDef> Defs = {
      {"Encoding", "windows-1252", {"windows-1252", "utf-8", "auto"}, "windows-1252, utf-8 or auto",
       "how the bytes are read; auto: a scan in valid UTF-8 as UTF-8"},
      {"Mode", "keys", {"keys", "text"}, "keys or text",
       "keys: + ^ % ( ) ~ { } are key syntax; text: all typed as is"},
      {"Chords", "all", {"all", "safe"}, "all, safe, or a list of chords such as ^c,^v,%{F4}",
       "the chords a scan may press; safe: none with Ctrl or Alt",
       &CheckChordList},
      {"Injector", "auto", {"auto"}, "auto or a name --list-injectors shows",
       "how keys are typed (--list-injectors); taken at the next start", &CheckInjectorName, true},
  };
  return Defs;
}

const TSettingDef* FindSetting(std::string_view Name) {
  for (const TSettingDef& Def : SettingDefs())
    if (SameAscii(Def.Name, Name)) return &Def;
  return nullptr;
}

// Choices are tried before Check, so " SAFE" for Chords is stored as "safe" and never parsed as a
// chord list. Stored is set only on success.
bool CheckSetting(const TSettingDef& Def, std::string_view Value, std::string& Stored, std::string& Problem) {
  const std::string Given = Trimmed(Value);
  for (std::string_view Choice : Def.Choices)
    if (SameAscii(Choice, Given)) {
      Stored = std::string(Choice);
      return true;
    }
  if (Def.Check && !Given.empty()) return Def.Check(Given, Stored, Problem);
  Problem = "not a valid value";
  return false;
}

// The store holds Windows-1252 while CheckSetting takes UTF-8, hence the conversion. The checked
// spelling is returned, not the raw text: a stored "UTF-8" comes back as "utf-8", which lets
// callers compare exactly.
std::string ReadSetting(const TSettingDef& Def, std::string* Problem) {
  TRegIniFile Ini(BaseKey);
  const std::string Text = Ini.ReadString(Section, std::string(Def.Name), std::string(Def.Default));
  std::string Stored, Wrong;
  const bool Ok = CheckSetting(Def, Cp1252ToUtf8(Text), Stored, Wrong);
  if (Problem) *Problem = Ok ? std::string() : Wrong;
  return Ok ? Stored : std::string(Def.Default);
}

void WriteSetting(const TSettingDef& Def, const std::string& Stored) {
  TRegIniFile Ini(BaseKey);
  Ini.WriteString(Section, std::string(Def.Name), Stored);
}

TScanSettings LoadScanSettings() {
  TScanSettings S;
  const std::string Encoding = ReadSetting(*FindSetting("Encoding"));
  S.Encoding = Encoding == "utf-8" ? TEncoding::Utf8 : Encoding == "auto" ? TEncoding::Auto : TEncoding::Windows1252;
  S.Mode = ReadSetting(*FindSetting("Mode")) == "text" ? TKeyMode::Text : TKeyMode::Keys;
  const std::string Chords = ReadSetting(*FindSetting("Chords"));
  if (Chords == "safe") {
    S.Chords.Kind = TChordRule::Safe;
  } else if (Chords != "all") {
    S.Chords.Kind = TChordRule::List;
    std::string Ignored;
    // The list already passed this parse inside ReadSetting, so neither the result nor the problem
    // text is looked at.
    ParseChordList(Utf8ToCodePoints(Cp1252ToUtf8(Chords)), S.Chords.Allowed, Ignored);
  }
  return S;
}

namespace {

// What the files behind the settings look like now: one entry per file,
// empty for a missing one.
using TFilesStamp = std::vector<std::tuple<dev_t, ino_t, long, long, off_t>>;

TFilesStamp StampFiles() {
  std::vector<std::string> Paths = RegStore::SystemDefaultsPaths();
  Paths.push_back(RegStore::StorePath());
  TFilesStamp Stamp;
  for (const std::string& Path : Paths) {
    struct stat Info {};
    if (Path.empty() || stat(Path.c_str(), &Info) != 0) {
      // Size -1 belongs to no real file, so a missing file differs from an empty one, and its
      // appearing or vanishing changes the stamp.
      Stamp.emplace_back(0, 0, 0, 0, -1);
    } else {
      Stamp.emplace_back(Info.st_dev, Info.st_ino, Info.st_mtim.tv_sec, Info.st_mtim.tv_nsec, Info.st_size);
    }
  }
  return Stamp;
}

struct TCurrent {
  std::mutex Lock;
  bool Loaded = false;
  TFilesStamp Stamp;
  TScanSettings Settings;
  std::string LastError;
};

TCurrent& Current() {
  static auto* C = new TCurrent;  // never destroyed: the reader may run at exit
  return *C;
}

}  // namespace

TScanSettings CurrentScanSettings() {
  TCurrent& C = Current();
  std::lock_guard G(C.Lock);
  // The store is replaced whole on every change, so a new inode or time
  // shows any change; stat is all a burst costs when nothing changed.
  TFilesStamp Stamp = StampFiles();
  if (C.Loaded && Stamp == C.Stamp) return C.Settings;
  try {
    // Assigned only once the whole load has returned: a raise leaves the earlier settings intact,
    // or the defaults if this was the first read.
    C.Settings = LoadScanSettings();
    C.LastError.clear();
  } catch (const Exception& E) {
    // The same message is printed once while it repeats; a successful read clears it, so a later
    // relapse is told again.
    if (E.Message() != C.LastError)
      std::fprintf(stderr, "quorvane: the scan settings were not read again: %s\n", Cp1252ToUtf8(E.Message()).c_str());
    C.LastError = E.Message();
  }
  C.Loaded = true;
  // This stamp was taken before the read, so a file replaced during the read differs from it at
  // the next call and is read again. It is kept after a failed read too, which is then not retried
  // until a file changes.
  C.Stamp = std::move(Stamp);
  return C.Settings;
}
