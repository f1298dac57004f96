// The class library's registry classes: TRegistry, a current key under a
// root key, and TRegIniFile, which reads and writes values of named
// sections (subkeys) below that key as an INI file would.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry/registry.h"
#include "platform/runtime/runtime.h"

// A registry call failed. Its messages are the class library's texts.
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

class TRegistry {
 public:
  // Root HKEY_CURRENT_USER, no current key; keys open with AAccess.
  explicit TRegistry(REGSAM AAccess = KEY_ALL_ACCESS);
  virtual ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return FRootKey; }
  // Closes the current key when the root changes.
  void SetRootKey(HKEY Value);
  REGSAM Access() const { return FAccess; }
  void SetAccess(REGSAM Value) { FAccess = Value; }
  // 0 when no key is open.
  HKEY CurrentKey() const { return FCurrentKey; }
  // Path of the current key below the root, without a leading backslash.
  const std::string& CurrentPath() const { return FCurrentPath; }

  // Makes Key the current key. Key is relative to the current key, or to
  // the root when it starts with a backslash or no key is open. With
  // CanCreate, missing keys are created. Gives false, leaving the current
  // key as it was, when the key cannot be opened.
  bool OpenKey(const std::string& Key, bool CanCreate);
  void CloseKey();

 protected:
  // The key that relative paths start from: the current key, or the root.
  HKEY BaseKey() const { return FCurrentKey ? FCurrentKey : FRootKey; }

 private:
  HKEY FRootKey = HKEY_CURRENT_USER;
  HKEY FCurrentKey = 0;
  REGSAM FAccess;
  std::string FCurrentPath;
};

class TRegIniFile : public TRegistry {
 public:
  // Opens FileName under HKEY_CURRENT_USER, creating it if missing. A
  // failure raises nothing: the object is then without a current key, its
  // sections read as missing and writing raises "Failed to create key %s".
  explicit TRegIniFile(const std::string& FileName, REGSAM AAccess = KEY_ALL_ACCESS);

  const std::string& FileName() const { return FFileName; }

  // The value Ident of subkey Section as a number, or Default when the
  // section or value is missing (from the user's store and from the
  // system-wide defaults) or its text does not convert. Raises
  // ERegistryException "Invalid data type for '%s'" for data of a type
  // other than REG_SZ or REG_EXPAND_SZ, and "Failed to get data for '%s'"
  // when the data cannot be read after its size was found.
  std::int32_t ReadInteger(const std::string& Section, const std::string& Ident, std::int32_t Default);
  // As ReadInteger, giving the text up to its first NUL.
  std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default);

  // Stores Value's "%d" text as REG_SZ with its NUL counted, creating the
  // section if missing ("Failed to create key %s" when it cannot be). When
  // the section cannot then be opened nothing is written and nothing is
  // raised. Raises "Failed to set data for '%s'" when the store refuses.
  void WriteInteger(const std::string& Section, const std::string& Ident, std::int32_t Value);
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);

 private:
  // The text of a value, or of its system-wide default
  // (platform/registry/system_defaults.h) when the user's store lacks it;
  // false when neither has it.
  bool ReadText(const std::string& Section, const std::string& Ident, std::string& Text);
  // The type and data of the value in the user's store; false when the
  // section or value is missing.
  bool ReadUserValue(const std::string& Section, const std::string& Ident, DWORD& Type, std::string& Raw);

  std::string FFileName;
};
