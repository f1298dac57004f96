/*
 * Reads and writes text and number values in sections below one current registry key. Reads go
 * through ReadText, which tries the user's store first and the system defaults second; ReadInteger
 * and ReadString turn its false into the caller's default. Writes end in WriteString, which makes
 * sure the section exists before it opens it and sets the value. The constructor's OpenKey picks
 * the key that all of this works on.
 */
#include "platform/registry/reg_ini_file.h"

#include <optional>
#include <vector>

#include "platform/registry/registry_store.h"
#include "platform/registry/system_defaults.h"

namespace {

// Closes a key handle however the scope is left.
struct KeyCloser {
  HKEY Key = 0;
  ~KeyCloser() {
    if (Key) RegCloseKey(Key);
  }
};

// Which file or folder could not be written and why, as a second line of
// the error box; empty when the store said nothing.
std::string StoreReason() {
  const std::string Why = RegStore::LastChangeFailure();
  return Why.empty() ? Why : "\n" + Utf8ToCp1252(Why);
}

}  // namespace

TRegistry::TRegistry(REGSAM AAccess) : FAccess(AAccess) {}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(HKEY Value) {
  if (Value == FRootKey) return;
  CloseKey();
  FRootKey = Value;
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
  bool Relative = Key.empty() || Key.front() != '\\';
  std::string Path = Relative ? Key : Key.substr(1);
  HKEY From = Relative ? BaseKey() : FRootKey;
  HKEY Opened = 0;
  LONG Status;
  if (CanCreate) {
    Status = RegCreateKeyExA(From, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, FAccess, nullptr,
                             &Opened, nullptr);
  } else {
    Status = RegOpenKeyExA(From, Path.c_str(), 0, FAccess, &Opened);
  }
  if (Status != ERROR_SUCCESS) return false;
  // With A\B current, the key C gives A\B\C, while \C starts again from the root and gives C.
  std::string NewPath = Relative && FCurrentKey ? FCurrentPath : std::string();
  if (!Path.empty()) NewPath += (NewPath.empty() ? "" : "\\") + Path;
  // The old key is closed only after the new one has opened, because From may be that key and a
  // failure must leave it current. CloseKey also clears FCurrentPath, so NewPath has to be built
  // before it.
  CloseKey();
  FCurrentKey = Opened;
  FCurrentPath = NewPath;
  return true;
}

void TRegistry::CloseKey() {
  if (FCurrentKey) RegCloseKey(FCurrentKey);
  FCurrentKey = 0;
  FCurrentPath.clear();
}

TRegIniFile::TRegIniFile(const std::string& FileName, REGSAM AAccess) : TRegistry(AAccess), FFileName(FileName) {
  OpenKey(FileName, true);
}

bool TRegIniFile::ReadText(const std::string& Section, const std::string& Ident, std::string& Text) {
  DWORD Type = REG_NONE;
  std::string Raw;
  if (!ReadUserValue(Section, Ident, Type, Raw)) {
    // Missing from the user's store: the administrator's default, if any.
    const std::string Key = (CurrentKey() ? CurrentPath() : FFileName) + "\\" + Section;
    // This lookup needs no open key: without a current one the path starts with FFileName, so
    // defaults are still looked up after the constructor's OpenKey has failed.
    std::optional<RegStore::Value> Default = RegStore::SystemDefaultValue(Key, Ident);
    if (!Default) return false;
    Type = Default->Type;
    Raw = Default->Data;
  }
  Text.clear();
  // Tested before the type, so empty data of any type reads as empty text and does not raise.
  if (Raw.empty()) return true;
  if (Type != REG_SZ && Type != REG_EXPAND_SZ) {
    throw ERegistryException("Invalid data type for '" + Ident + "'");
  }
  Text = Raw.substr(0, Raw.find('\0'));
  return true;
}

bool TRegIniFile::ReadUserValue(const std::string& Section, const std::string& Ident, DWORD& Type,
                                std::string& Raw) {
  if (!CurrentKey()) return false;
  KeyCloser SectionKey;
  if (RegOpenKeyExA(CurrentKey(), Section.c_str(), 0, Access(), &SectionKey.Key) != ERROR_SUCCESS) {
    SectionKey.Key = 0;
    return false;
  }
  DWORD Size = 0;
  // Without a buffer this call gives only the type and the size to allocate.
  if (RegQueryValueExA(SectionKey.Key, Ident.c_str(), nullptr, &Type, nullptr, &Size) != ERROR_SUCCESS) {
    return false;
  }
  Raw.clear();
  if (Size == 0) return true;
  std::vector<BYTE> Data(Size);
  if (RegQueryValueExA(SectionKey.Key, Ident.c_str(), nullptr, &Type, Data.data(), &Size) != ERROR_SUCCESS) {
    throw ERegistryException("Failed to get data for '" + Ident + "'");
  }
  // The data may have shrunk since its size was asked for.
  Raw.assign(reinterpret_cast<const char*>(Data.data()), Size);
  return true;
}

std::int32_t TRegIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                      std::int32_t Default) {
  std::string Text;
  std::int32_t Result = Default;
  // TryStrToInt may leave anything in Result when it fails, so the failure path returns Default
  // itself.
  if (ReadText(Section, Ident, Text) && TryStrToInt(Text, Result)) return Result;
  return Default;
}

std::string TRegIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                    const std::string& Default) {
  std::string Text;
  return ReadText(Section, Ident, Text) ? Text : Default;
}

void TRegIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  HKEY Created = 0;
  if (!CurrentKey() || RegCreateKeyExA(CurrentKey(), Section.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       Access(), nullptr, &Created, nullptr) != ERROR_SUCCESS) {
    throw ERegistryException("Failed to create key " + Section + StoreReason());
  }
  // The create call only ensures that the section exists, and it succeeds for an existing one too;
  // the value is written through the handle opened next.
  RegCloseKey(Created);
  KeyCloser SectionKey;
  if (RegOpenKeyExA(CurrentKey(), Section.c_str(), 0, Access(), &SectionKey.Key) != ERROR_SUCCESS) {
    SectionKey.Key = 0;
    return;
  }
  // The NUL is stored and counted, as the string form of the store expects.
  if (RegSetValueExA(SectionKey.Key, Ident.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(Value.c_str()),
                     static_cast<DWORD>(Value.size() + 1)) != ERROR_SUCCESS) {
    throw ERegistryException("Failed to set data for '" + Ident + "'" + StoreReason());
  }
}

void TRegIniFile::WriteInteger(const std::string& Section, const std::string& Ident, std::int32_t Value) {
  WriteString(Section, Ident, IntToStr(Value));
}
