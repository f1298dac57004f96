// The registry calls, over a per-user file store. Only HKEY_CURRENT_USER is
// kept; it lives in ${XDG_CONFIG_HOME:-$HOME/.config}/quorvane/registry.
//
// Key and value names are Windows-1252 text and compare without regard to
// ASCII case; the spelling given when a name was first stored is kept. Key
// paths separate their names with backslashes. Handles name a key by its
// path: every call reads the store afresh, so a change made through one
// handle, or by another process, is seen through every other handle. Each
// change is written to the file before the call returns.
#pragma once

#include "platform/types/wintypes.h"

using REGSAM = DWORD;
using PHKEY = HKEY*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;

// Predefined root keys. Only HKEY_CURRENT_USER is backed by a store; the
// others are refused with ERROR_INVALID_HANDLE.
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;

// Access rights. A handle allows only the calls its rights cover.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyExA options and dispositions. Every key is kept on disk.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Value types. Any other 32-bit type number is stored as it is.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_RESOURCE_LIST = 8;
constexpr DWORD REG_FULL_RESOURCE_DESCRIPTOR = 9;
constexpr DWORD REG_RESOURCE_REQUIREMENTS_LIST = 10;
constexpr DWORD REG_QWORD = 11;

// Status codes the calls return.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;       // key or value missing
constexpr LONG ERROR_PATH_NOT_FOUND = 3;       // the store's folder cannot be made
constexpr LONG ERROR_ACCESS_DENIED = 5;        // handle lacks the right; key has subkeys
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_DISK_FULL = 112;
constexpr LONG ERROR_MORE_DATA = 234;          // buffer too small; size given back
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_CANTREAD = 1012;          // the store file cannot be read
constexpr LONG ERROR_CANTWRITE = 1013;         // the store file cannot be written
constexpr LONG ERROR_KEY_DELETED = 1018;       // the handle's key no longer exists

// Longest key name and value name, in bytes.
constexpr DWORD MAX_KEY_NAME_LENGTH = 255;
constexpr DWORD MAX_VALUE_NAME_LENGTH = 16383;
// Largest value data, in bytes.
constexpr DWORD MAX_VALUE_DATA_LENGTH = 1024 * 1024;

// Opens lpSubKey under hKey, creating every missing key on the way. lpClass
// and lpSecurityAttributes are ignored. *lpdwDisposition (if given) tells
// whether the key was created.
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);

// Opens an existing key; a null or empty lpSubKey opens hKey's key again
// as a new handle.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);

// Gives a value's type and data. With lpData null, only the size goes to
// *lpcbData; with a buffer of *lpcbData bytes that is too small, gives
// ERROR_MORE_DATA and the size needed. A null or empty name is the key's
// default value.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);

// Stores exactly cbData bytes under dwType; no terminator is added.
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise), with
// its values.
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);

// Subkeys come in name order, ignoring ASCII case. *lpcchName is the buffer
// size in bytes on entry and the name's length without its NUL on return.
// Keys keep no class or write time: those come back empty and zero.
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);

// Values come in the order they were first stored. Name as RegEnumKeyExA,
// type and data as RegQueryValueExA.
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

LONG RegCloseKey(HKEY hKey);
