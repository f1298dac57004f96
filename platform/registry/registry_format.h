// The text form of the file behind HKEY_CURRENT_USER, and the tree it
// reads into. Nothing here touches a file: registry_store.h does that.
//
// The file is plain text, one item a line:
//   [HKEY_CURRENT_USER\Software\Brastovel]      a key, by its full path
//   "BaudRate" = REG_SZ "9600"                  a value of the key above
//   "Mask" = REG_BINARY hex:00FF                exact data bytes
//   "" = 4 hex:                                 default value, type number, no data
// A quoted data text stands for its bytes plus one NUL. In names and texts,
// "%XX" is the byte XX; '%', '"', control bytes and bytes above 0x7E are
// always written that way (and ']' and '[' in key names). Blank lines and
// lines starting with '#' or ';' are ignored. A key line implies its parents.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace RegStore {

// Largest store file that is read, in bytes; a larger one counts as damaged.
constexpr std::size_t MaxStoreSize = 16 * 1024 * 1024;
// Deepest key path, in names below the root.
constexpr std::size_t MaxKeyDepth = 512;

struct Value {
  std::string Name;
  DWORD Type = REG_NONE;
  std::string Data;
};

struct Key {
  std::string Name;
  std::vector<Value> Values;                          // in the order first stored
  std::map<std::string, std::unique_ptr<Key>> SubKeys;  // by folded name

  Key* FindSubKey(std::string_view Name) const;
  Key& AddSubKey(std::string_view Name);
  Value* FindValue(std::string_view Name);
};

// The name as compared: ASCII letters in lower case, other bytes unchanged.
std::string FoldName(std::string_view Name);

// A value type from its REG_ name (in any case) or its decimal number.
bool ParseType(std::string_view Token, DWORD& Type);

// The REG_ name of Type, or its decimal number when it has none.
std::string FormatType(DWORD Type);

// Reads Text into Root (which must be empty). On failure gives false and a
// short reason with its line number in Error; Root is then left empty.
bool ParseStore(std::string_view Text, Key& Root, std::string& Error);

// The text form of Root; ParseStore reads it back to the same tree.
std::string FormatStore(const Key& Root);

}  // namespace RegStore
