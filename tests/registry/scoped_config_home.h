// Test helpers: a scoped per-user store in a fresh temporary folder, and
// short forms of the registry calls for setting up and checking values.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "tests/registry/store_faults.h"

// Points XDG_CONFIG_HOME at a fresh temporary folder for its lifetime, then
// restores the variable and removes the folder.
class ScopedConfigHome {
 public:
  ScopedConfigHome() {
    // Copied into a string because the setenv below may invalidate the pointer from getenv. An
    // empty optional means the variable was unset, which differs from set but empty.
    if (const char* Old = getenv("XDG_CONFIG_HOME")) FOld = Old;
    std::string Template = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
    // mkdtemp needs the six trailing X characters and overwrites them in place, so Template holds
    // the real folder name only after this call.
    if (!mkdtemp(Template.data())) throw std::runtime_error("mkdtemp failed");
    FDir = Template;
    setenv("XDG_CONFIG_HOME", FDir.c_str(), 1);
    // Faults are process-wide, so one left by an earlier test would otherwise hit this store.
    ClearStoreFaults();
  }
  ~ScopedConfigHome() {
    ClearStoreFaults();
    if (FOld) {
      setenv("XDG_CONFIG_HOME", FOld->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code Ignored;
    std::filesystem::remove_all(FDir, Ignored);
  }
  // A copy would restore the variable and remove the folder a second time, while the first object
  // still used it.
  ScopedConfigHome(const ScopedConfigHome&) = delete;
  ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

  const std::string& Dir() const { return FDir; }
  std::string StoreFile() const { return FDir + "/quorvane/registry"; }

 private:
  std::string FDir;
  std::optional<std::string> FOld;
};

struct StoredValue {
  DWORD Type = 0;
  std::string Data;
  bool operator==(const StoredValue&) const = default;
};

// Lets gtest print a mismatch readably: type 1 with the bytes 'a', 'b', 0 appears as type 1 data
// "ab\x00". The unsigned char keeps c >> 4 within 0 to 15 for bytes from 0x80 up.
inline std::ostream& operator<<(std::ostream& Out, const StoredValue& v) {
  Out << "type " << v.Type << " data \"";
  for (unsigned char c : v.Data) {
    if (c >= 0x20 && c < 0x7F) {
      Out << c;
    } else {
      Out << "\\x" << "0123456789ABCDEF"[c >> 4] << "0123456789ABCDEF"[c & 15];
    }
  }
  return Out << "\"";
}

// False on any failure to open the key, not just when it is absent.
inline bool KeyExists(const std::string& Path) {
  HKEY Key = 0;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS) return false;
  RegCloseKey(Key);
  return true;
}

// Creates the key if needed and stores exactly Data under Type.
inline void PutValue(const std::string& Path, const std::string& Name, DWORD Type, const std::string& Data) {
  HKEY Key = 0;
  // ASSERT_EQ returns from this function only, so the calling test runs on after a failure here.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &Key, nullptr),
            ERROR_SUCCESS);
  // The size leaves out the string's own terminator; a test wanting a stored NUL must put it in
  // Data.
  EXPECT_EQ(RegSetValueExA(Key, Name.c_str(), 0, Type, reinterpret_cast<const BYTE*>(Data.data()),
                           static_cast<DWORD>(Data.size())),
            ERROR_SUCCESS);
  RegCloseKey(Key);
}

// Empty when the key or the value cannot be read; a value with no bytes still gives a StoredValue,
// with empty Data.
inline std::optional<StoredValue> GetValue(const std::string& Path, const std::string& Name) {
  HKEY Key = 0;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS) return {};
  StoredValue v;
  DWORD Size = 0;
  // With no buffer the call reports only type and size; the second call then fills a string of
  // that size.
  LONG Status = RegQueryValueExA(Key, Name.c_str(), nullptr, &v.Type, nullptr, &Size);
  if (Status == ERROR_SUCCESS) {
    v.Data.resize(Size);
    Status = RegQueryValueExA(Key, Name.c_str(), nullptr, &v.Type, reinterpret_cast<BYTE*>(v.Data.data()), &Size);
  }
  RegCloseKey(Key);
  if (Status != ERROR_SUCCESS) return {};
  return v;
}

// Value names of a key in enumeration order, or subkey names with Keys.
inline std::vector<std::string> Names(const std::string& Path, bool Keys = false) {
  std::vector<std::string> Out;
  HKEY Key = 0;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS) return Out;
  for (DWORD i = 0;; ++i) {
    char Name[16384];
    // Reset on each pass, since the call takes the buffer's capacity here and replaces it with the
    // name's length.
    DWORD Size = sizeof Name;
    LONG Status = Keys ? RegEnumKeyExA(Key, i, Name, &Size, nullptr, nullptr, nullptr, nullptr)
                       : RegEnumValueA(Key, i, Name, &Size, nullptr, nullptr, nullptr, nullptr);
    // Any failure ends the list, and a key that cannot be opened gives an empty one, so check
    // KeyExists where that matters.
    if (Status != ERROR_SUCCESS) break;
    Out.emplace_back(Name, Size);
  }
  RegCloseKey(Key);
  return Out;
}
