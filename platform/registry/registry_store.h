// The file behind HKEY_CURRENT_USER: its text form, and reading and
// changing it safely while other processes do the same.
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

#include <cstdint>
#include <functional>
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

// ${XDG_CONFIG_HOME:-$HOME/.config}/quorvane/registry, following the rule
// that an empty or relative XDG_CONFIG_HOME is ignored. Empty when no home
// folder can be found.
std::string StorePath();

enum class StoreState {
  Missing,     // no file yet: empty store
  Loaded,
  Damaged,     // cannot be parsed: read as empty, kept aside on the next change
  Unreadable,  // an I/O error: nothing can be read or changed
};

struct Snapshot {
  Key Root;
  StoreState State = StoreState::Missing;
};

// The store as it is on disk now. Takes no lock: the file is only ever
// replaced whole. A damaged file is reported on standard error, once.
Snapshot ReadStore();

// Applies Change to the current contents under the writers' lock and, when
// it returns ERROR_SUCCESS having set Changed, replaces the file through a
// flushed temporary. Gives Change's status, or the store's own error.
using ChangeFunc = std::function<LONG(Key& Root, bool& Changed)>;
LONG ChangeStore(const ChangeFunc& Change);

// How many handles the registry calls have given out and not yet closed.
std::size_t OpenHandleCount();

// Test hook: lets Count more changes reach the file, then fails each with
// ERROR_WRITE_FAULT, leaving the file as it was. -1 (the default) never
// fails.
void FailWritesAfter(int Count);

}  // namespace RegStore
