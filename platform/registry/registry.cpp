/*
 * Implements the registry calls over a key tree that RegStore reads and changes. A handle is a
 * number in Handles standing for a path and access rights; it holds no pointer into the tree, so a
 * call that needs the key walks the path again. Reading calls resolve the handle, take a snapshot
 * and search that. Changing calls search and edit inside RegStore::ChangeStore and set Changed
 * when something differs. HandlesMutex guards only the handle table and is released before the
 * store is used.
 */
#include "platform/registry/registry.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/registry/registry_store.h"

using RegStore::Key;
using RegStore::Value;

namespace {

// What a handle stands for: a key path below HKEY_CURRENT_USER, and the
// rights it was opened with.
struct OpenKey {
  std::vector<std::string> Path;
  REGSAM Access = 0;
};

std::mutex HandlesMutex;
std::unordered_map<HKEY, OpenKey> Handles;
HKEY NextHandle = 0x100;

// Copies the entry out under the lock, so a call can go on with its path and rights even if
// another thread closes the handle meanwhile. HKEY_CURRENT_USER has no entry and stands for the
// empty path with full access; the other predefined keys are not in the table and give
// ERROR_INVALID_HANDLE.
LONG Resolve(HKEY hKey, OpenKey& Out) {
  if (hKey == HKEY_CURRENT_USER) {
    Out = OpenKey{{}, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  std::lock_guard<std::mutex> Lock(HandlesMutex);
  auto It = Handles.find(hKey);
  if (It == Handles.end()) return ERROR_INVALID_HANDLE;
  Out = It->second;
  return ERROR_SUCCESS;
}

HKEY AddHandle(OpenKey Opened) {
  std::lock_guard<std::mutex> Lock(HandlesMutex);
  // Stay clear of 0 and of the predefined keys when the counter wraps.
  do {
    // The counter moves before it is used, so the first handle is 0x104 and the next 0x108. After
    // a wrap the loop steps over numbers that are still open.
    NextHandle = NextHandle >= 0x7FFFFFF0u ? 0x100 : NextHandle + 4;
  } while (Handles.count(NextHandle));
  Handles.emplace(NextHandle, std::move(Opened));
  return NextHandle;
}

// Splits a backslash-separated path. A trailing backslash is allowed; an
// empty name elsewhere is not.
LONG SplitPath(LPCSTR SubKey, std::vector<std::string>& Names) {
  Names.clear();
  if (!SubKey) return ERROR_SUCCESS;
  std::string_view Rest(SubKey);
  while (!Rest.empty()) {
    std::size_t Cut = Rest.find('\\');
    std::string_view Name = Rest.substr(0, Cut);
    if (Name.empty() || Name.size() > MAX_KEY_NAME_LENGTH) return ERROR_INVALID_PARAMETER;
    Names.emplace_back(Name);
    if (Cut == std::string_view::npos) break;
    Rest.remove_prefix(Cut + 1);
  }
  return Names.size() > RegStore::MaxKeyDepth ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// An empty path gives Root itself. The result points into Root's tree and must not outlive it.
Key* FindKey(const Key& Root, const std::vector<std::string>& Path) {
  Key* At = const_cast<Key*>(&Root);
  for (const std::string& Name : Path) {
    At = At->FindSubKey(Name);
    if (!At) return nullptr;
  }
  return At;
}

// The key a handle names in Root, as its call reports a missing one.
LONG FindHandleKey(Key& Root, const OpenKey& Handle, Key*& Found) {
  Found = FindKey(Root, Handle.Path);
  // A handle's key existed when it was opened, so its absence is reported as deleted; callers
  // report a missing subkey as ERROR_FILE_NOT_FOUND instead.
  return Found ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Resolves a handle and splits the subkey path given with it.
LONG ResolvePath(HKEY hKey, LPCSTR SubKey, OpenKey& Base, std::vector<std::string>& Names) {
  LONG Status = Resolve(hKey, Base);
  return Status != ERROR_SUCCESS ? Status : SplitPath(SubKey, Names);
}

// Resolves a handle that must have been opened with the right Needed.
LONG ResolveFor(HKEY hKey, REGSAM Needed, OpenKey& Out) {
  LONG Status = Resolve(hKey, Out);
  if (Status != ERROR_SUCCESS) return Status;
  // One shared bit is enough to pass, so Needed has to be a single right, as it is in the calls
  // below.
  return (Out.Access & Needed) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Reads the store and finds the key a handle names in it; At points into s.
LONG ReadHandleKey(const OpenKey& Handle, RegStore::Snapshot& s, Key*& At) {
  // The snapshot is stored in the caller's s, which must stay alive as long as At is used.
  s = RegStore::ReadStore();
  if (s.State == RegStore::StoreState::Unreadable) return ERROR_CANTREAD;
  return FindHandleKey(s.Root, Handle, At);
}

// Resolves a handle with the right Needed and reads the key it names; At
// points into s.
LONG ReadKeyFor(HKEY hKey, REGSAM Needed, RegStore::Snapshot& s, Key*& At) {
  OpenKey Handle;
  LONG Status = ResolveFor(hKey, Needed, Handle);
  return Status != ERROR_SUCCESS ? Status : ReadHandleKey(Handle, s, At);
}

// Applies Edit(At, Changed) to the key a handle names, under the writers'
// lock, as RegStore::ChangeStore does to the whole tree.
template <typename EditFunc>
LONG ChangeHandleKey(const OpenKey& Handle, const EditFunc& Edit) {
  return RegStore::ChangeStore([&](Key& Root, bool& Changed) {
    Key* At = nullptr;
    // The path is searched again inside the change, since the key may have been deleted after the
    // handle was opened; Edit then does not run.
    LONG r = FindHandleKey(Root, Handle, At);
    return r != ERROR_SUCCESS ? r : Edit(*At, Changed);
  });
}

// A null name becomes the empty name, so both select the same value.
std::string_view ValueName(LPCSTR Name) { return Name ? std::string_view(Name) : std::string_view(); }

// Gives type and data as RegQueryValueExA does.
LONG CopyValue(const Value& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  if (lpType) *lpType = v.Type;
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD Size = static_cast<DWORD>(v.Data.size());
  // With four bytes of data and room for two, *lpcbData becomes 4, lpData stays untouched and the
  // type has already been given. A null lpData skips this test, so asking only for the size
  // succeeds.
  if (lpData && *lpcbData < Size) {
    *lpcbData = Size;
    return ERROR_MORE_DATA;
  }
  if (lpData && Size) std::memcpy(lpData, v.Data.data(), Size);
  *lpcbData = Size;
  return ERROR_SUCCESS;
}

LONG CopyName(const std::string& Name, LPSTR Buffer, LPDWORD Size) {
  if (!Buffer || !Size) return ERROR_INVALID_PARAMETER;
  // *Size comes in as the room including the NUL and goes out as the length without it: the name
  // abc needs 4 and returns 3. When the room is too small, *Size is left as it was.
  if (*Size <= Name.size()) return ERROR_MORE_DATA;
  std::memcpy(Buffer, Name.c_str(), Name.size() + 1);
  *Size = static_cast<DWORD>(Name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  OpenKey Base;
  std::vector<std::string> Names;
  LONG Status = ResolvePath(hKey, lpSubKey, Base, Names);
  if (Status != ERROR_SUCCESS) return Status;
  // SplitPath limits only the names given here; the limit must also hold for the whole path below
  // the root.
  if (Base.Path.size() + Names.size() > RegStore::MaxKeyDepth) return ERROR_INVALID_PARAMETER;

  OpenKey Opened{Base.Path, samDesired};
  DWORD Disposition = REG_OPENED_EXISTING_KEY;
  // Most calls find the key there already and need not write.
  RegStore::Snapshot s;
  Key* At = nullptr;
  Status = ReadHandleKey(Base, s, At);
  if (Status != ERROR_SUCCESS) return Status;
  bool Exists = true;
  for (const std::string& Name : Names) {
    At = At->FindSubKey(Name);
    if (!At) {
      Exists = false;
      break;
    }
    // The handle keeps the name as the store spells it, not as the caller typed it.
    Opened.Path.push_back(At->Name);
  }
  if (!Exists) {
    // The right to create is needed only when a key is missing; opening an existing one passes
    // without it.
    if (!(Base.Access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    Status = ChangeHandleKey(Base, [&](Key& BaseKey, bool& Changed) {
      Key* Parent = &BaseKey;
      // Another writer may have added or deleted keys since the snapshot was read, so the names
      // collected above are dropped and the walk starts over from the base. If every key turns out
      // to exist by now, nothing is added and the disposition stays opened.
      Opened.Path = Base.Path;
      for (const std::string& Name : Names) {
        Key* Sub = Parent->FindSubKey(Name);
        if (!Sub) {
          Sub = &Parent->AddSubKey(Name);
          Changed = true;
        }
        Opened.Path.push_back(Sub->Name);
        Parent = Sub;
      }
      Disposition = Changed ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
      return ERROR_SUCCESS;
    });
    if (Status != ERROR_SUCCESS) return Status;
  }
  *phkResult = AddHandle(std::move(Opened));
  if (lpdwDisposition) *lpdwDisposition = Disposition;
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  OpenKey Base;
  std::vector<std::string> Names;
  LONG Status = ResolvePath(hKey, lpSubKey, Base, Names);
  if (Status != ERROR_SUCCESS) return Status;
  RegStore::Snapshot s;
  Key* At = nullptr;
  Status = ReadHandleKey(Base, s, At);
  if (Status != ERROR_SUCCESS) return Status;
  // The rights are recorded as asked for; they are tested when the handle is used.
  OpenKey Opened{Base.Path, samDesired};
  for (const std::string& Name : Names) {
    At = At->FindSubKey(Name);
    if (!At) return ERROR_FILE_NOT_FOUND;
    Opened.Path.push_back(At->Name);
  }
  *phkResult = AddHandle(std::move(Opened));
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  RegStore::Snapshot s;
  Key* At = nullptr;
  LONG Status = ReadKeyFor(hKey, KEY_QUERY_VALUE, s, At);
  if (Status != ERROR_SUCCESS) return Status;
  Value* v = At->FindValue(ValueName(lpValueName));
  if (!v) return ERROR_FILE_NOT_FOUND;
  return CopyValue(*v, lpType, lpData, lpcbData);
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
  OpenKey Handle;
  LONG Status = ResolveFor(hKey, KEY_SET_VALUE, Handle);
  if (Status != ERROR_SUCCESS) return Status;
  std::string_view Name = ValueName(lpValueName);
  if (Name.size() > MAX_VALUE_NAME_LENGTH || (!lpData && cbData) || cbData > MAX_VALUE_DATA_LENGTH) {
    return ERROR_INVALID_PARAMETER;
  }
  std::string Data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
  return ChangeHandleKey(Handle, [&](Key& At, bool& Changed) {
    // Changed is set only for a new value or a different type or data; storing the same again
    // succeeds without it.
    Value* v = At.FindValue(Name);
    if (!v) {
      At.Values.push_back(Value{std::string(Name), dwType, Data});
      Changed = true;
    } else if (v->Type != dwType || v->Data != Data) {
      v->Type = dwType;
      v->Data = Data;
      Changed = true;
    }
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  OpenKey Handle;
  LONG Status = ResolveFor(hKey, KEY_SET_VALUE, Handle);
  if (Status != ERROR_SUCCESS) return Status;
  std::string_view Name = ValueName(lpValueName);
  return ChangeHandleKey(Handle, [&](Key& At, bool& Changed) {
    Value* v = At.FindValue(Name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    // v points into the vector's own storage, so its distance from data() is the index to erase; v
    // is invalid afterwards.
    At.Values.erase(At.Values.begin() + (v - At.Values.data()));
    Changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  OpenKey Handle;
  std::vector<std::string> Names;
  LONG Status = ResolvePath(hKey, lpSubKey, Handle, Names);
  if (Status != ERROR_SUCCESS) return Status;
  // A null or empty lpSubKey adds no names, so the target is then the key of the handle itself.
  std::vector<std::string> Path = Handle.Path;
  Path.insert(Path.end(), Names.begin(), Names.end());
  if (Path.empty()) return ERROR_ACCESS_DENIED;  // the root itself
  return RegStore::ChangeStore([&](Key& Root, bool& Changed) {
    Key* Base = nullptr;
    // Checked first so that a deleted base key gives ERROR_KEY_DELETED and not the
    // ERROR_FILE_NOT_FOUND of a missing target.
    LONG r = FindHandleKey(Root, Handle, Base);
    if (r != ERROR_SUCCESS) return r;
    Key* Parent = FindKey(Root, std::vector<std::string>(Path.begin(), Path.end() - 1));
    Key* Target = Parent ? Parent->FindSubKey(Path.back()) : nullptr;
    if (!Target) return ERROR_FILE_NOT_FOUND;
    // Only a key without subkeys can be deleted; its values go with it.
    if (!Target->SubKeys.empty()) return ERROR_ACCESS_DENIED;
    // SubKeys is indexed by the folded name, so the name must be folded before erasing.
    Parent->SubKeys.erase(RegStore::FoldName(Path.back()));
    Changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  RegStore::Snapshot s;
  Key* At = nullptr;
  LONG Status = ReadKeyFor(hKey, KEY_ENUMERATE_SUB_KEYS, s, At);
  if (Status != ERROR_SUCCESS) return Status;
  if (dwIndex >= At->SubKeys.size()) return ERROR_NO_MORE_ITEMS;
  auto It = std::next(At->SubKeys.begin(), dwIndex);
  // The name is copied before the other outputs are set, so a buffer that is too small leaves the
  // class and time untouched.
  Status = CopyName(It->second->Name, lpName, lpcchName);
  if (Status != ERROR_SUCCESS) return Status;
  if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = '\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  RegStore::Snapshot s;
  Key* At = nullptr;
  LONG Status = ReadKeyFor(hKey, KEY_QUERY_VALUE, s, At);
  if (Status != ERROR_SUCCESS) return Status;
  // Each call reads a new snapshot, so an index may name another value after a change between
  // calls: with A, B and C, deleting A makes index 1 name C.
  if (dwIndex >= At->Values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = At->Values[dwIndex];
  // This replaces the caller's name size with the name's length. If CopyValue then returns
  // ERROR_MORE_DATA, the caller must set the full buffer size again before retrying, or the name
  // will not fit.
  Status = CopyName(v.Name, lpValueName, lpcchValueName);
  if (Status != ERROR_SUCCESS) return Status;
  return CopyValue(v, lpType, lpData, lpcbData);
}

std::size_t RegStore::OpenHandleCount() {
  std::lock_guard<std::mutex> Lock(HandlesMutex);
  return Handles.size();
}

LONG RegCloseKey(HKEY hKey) {
  // Predefined keys have no entry in Handles, so closing them succeeds and changes nothing.
  if (hKey >= HKEY_CLASSES_ROOT && hKey <= HKEY_USERS) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> Lock(HandlesMutex);
  return Handles.erase(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
