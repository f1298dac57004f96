// quorvane-reg: reads and changes the per-user registry store from the
// command line. Arguments are UTF-8 and are stored as Windows-1252, as the
// program's own texts are; data is given and shown as hexadecimal bytes for
// scripts (get, list), and as text and numbers for people (show).

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_format.h"
#include "platform/runtime/runtime.h"
#include "serial/port_settings.h"

#ifndef QUORVANE_VERSION
// Stands in only when the build defines no version of its own; --version prints it as it is.
#define QUORVANE_VERSION "unknown"
#endif

namespace {

// Scripts can tell the outcomes apart: 0 for success, 1 when a registry call failed, 2 when the
// command line was refused before the store was changed.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Goes to standard output for --help, but to standard error behind an error message, so a script's
// captured output never holds it by mistake.
const char Usage[] =
    "usage: quorvane-reg get KEY NAME            print TYPE LENGTH HEX\n"
    "       quorvane-reg set KEY NAME TYPE HEX   store exactly those bytes\n"
    "       quorvane-reg set-text KEY NAME TEXT  store TEXT and its NUL as REG_SZ\n"
    "       quorvane-reg delete KEY [NAME]       delete a value, or a key with all below it\n"
    "       quorvane-reg list KEY                print NAME TYPE LENGTH HEX per value\n"
    "       quorvane-reg show KEY [NAME]         print values readably: text, or a number\n"
    "       quorvane-reg keys KEY                print the names of the subkeys\n"
    "       quorvane-reg --version               print the version\n"
    "KEY is HKEY_CURRENT_USER\\... or HKCU\\...; TYPE is a name such as REG_SZ or a number.\n";

// Returns the exit code so that a caller can report and leave in one statement.
int UsageError(const char* Why) {
  std::fprintf(stderr, "quorvane-reg: %s\n%s", Why, Usage);
  return ExitUsage;
}

// What must already be UTF-8, as Shown and Cp1252ToUtf8 give it. The number is printed beside the
// words because several codes share the last text.
int Failed(const std::string& What, LONG Status) {
  const char* Why = Status == ERROR_FILE_NOT_FOUND    ? "not found"
                    : Status == ERROR_ACCESS_DENIED   ? "access denied"
                    : Status == ERROR_CANTREAD        ? "the registry file cannot be read"
                    : Status == ERROR_PATH_NOT_FOUND  ? "the registry folder cannot be made"
                    : Status == ERROR_DISK_FULL       ? "disk full"
                    : Status == ERROR_INVALID_PARAMETER ? "invalid name or data"
                                                        : "the registry file cannot be written";
  std::fprintf(stderr, "quorvane-reg: %s: %s (error %d)\n", What.c_str(), Why, static_cast<int>(Status));
  return ExitFailed;
}

// Only Text is folded, and only its ASCII letters, so Prefix must be given in upper case: "hkcu"
// matches "HKCU", but no Text would match a prefix "hkcu".
bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (std::size_t i = 0; i < Prefix.size(); ++i) {
    char a = Text[i], b = Prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// The path below HKEY_CURRENT_USER that KEY names.
bool ParseKey(std::string_view Arg, std::string& SubKey) {
  // Both spellings lead to the same root. SubKey is written only on success; "HKCU" alone succeeds
  // with an empty SubKey, which stands for the root itself.
  for (std::string_view Root : {std::string_view("HKEY_CURRENT_USER"), std::string_view("HKCU")}) {
    if (!StartsWithNoCase(Arg, Root)) continue;
    std::string_view Rest = Arg.substr(Root.size());
    // The root name must end here or be followed by a backslash, otherwise "HKCUX" would pass as
    // HKCU with the subkey "X".
    if (!Rest.empty() && Rest.front() != '\\') continue;
    while (!Rest.empty() && Rest.front() == '\\') Rest.remove_prefix(1);
    // Registry calls here take Windows-1252 names, so the conversion happens once, at the edge;
    // Shown turns it back for messages.
    SubKey = Utf8ToCp1252(Rest);
    return true;
  }
  return false;
}

// Appends to Data, so the caller passes it empty. An empty Arg is valid and gives no bytes, which
// lets "set" store a value of length 0. After a false return Data may hold the pairs read before
// the bad one and must not be used.
bool ParseHex(std::string_view Arg, std::vector<BYTE>& Data) {
  if (Arg.size() % 2) return false;
  auto Digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < Arg.size(); i += 2) {
    int Hi = Digit(Arg[i]), Lo = Digit(Arg[i + 1]);
    if (Hi < 0 || Lo < 0) return false;
    // "3F" gives Hi 3 and Lo 15, so 3 * 16 + 15 = 63.
    Data.push_back(static_cast<BYTE>(Hi * 16 + Lo));
  }
  return true;
}

// The reverse of ParseHex, always in upper case and without separators, so what "get" prints can
// be handed back to "set".
std::string HexText(const std::vector<BYTE>& Data) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Out;
  for (BYTE b : Data) {
    Out += Digits[b >> 4];
    Out += Digits[b & 15];
  }
  return Out;
}

// Messages use the long root name even when the user typed HKCU.
std::string Shown(const std::string& SubKey) { return "HKEY_CURRENT_USER\\" + Cp1252ToUtf8(SubKey); }

// Closes its key on every way out of a function, early error returns included. Key stays 0 until
// an open succeeds, and then nothing is closed. Use one Handle per open and don't copy it: a copy
// would close the same key twice.
struct Handle {
  HKEY Key = 0;
  ~Handle() {
    if (Key) RegCloseKey(Key);
  }
};

// Reads a value whole, asking again if it grows in between.
LONG ReadValue(HKEY Key, const std::string& Name, DWORD& Type, std::vector<BYTE>& Data) {
  for (;;) {
    // The first call passes no buffer and only asks for the size; the second fetches the data.
    // Size must be set again on each round because both calls write to it.
    DWORD Size = 0;
    LONG Status = RegQueryValueExA(Key, Name.c_str(), nullptr, &Type, nullptr, &Size);
    if (Status != ERROR_SUCCESS) return Status;
    Data.resize(Size);
    Status = RegQueryValueExA(Key, Name.c_str(), nullptr, &Type, Data.data(), &Size);
    // The value grew between the two calls, so the buffer is too small and the size is asked for
    // anew.
    if (Status == ERROR_MORE_DATA) continue;
    // The value may also have shrunk: if 4 bytes were announced and 2 arrived, the 2 left over are
    // cut off. Type comes from this same second call, so it belongs to the data returned.
    Data.resize(Size);
    return Status;
  }
}

int Get(const std::string& SubKey, const std::string& Name) {
  Handle h;
  LONG Status = RegOpenKeyExA(HKEY_CURRENT_USER, SubKey.c_str(), 0, KEY_READ, &h.Key);
  if (Status != ERROR_SUCCESS) return Failed(Shown(SubKey), Status);
  DWORD Type = 0;
  std::vector<BYTE> Data;
  Status = ReadValue(h.Key, Name, Type, Data);
  if (Status != ERROR_SUCCESS) return Failed(Shown(SubKey) + " " + Cp1252ToUtf8(Name), Status);
  // The length is printed before the bytes, so a script can tell an empty value (length 0, nothing
  // behind it) from a cut line.
  std::printf("%s %zu %s\n", RegStore::FormatType(Type).c_str(), Data.size(), HexText(Data).c_str());
  return ExitOk;
}

int Set(const std::string& SubKey, const std::string& Name, DWORD Type, const std::vector<BYTE>& Data) {
  Handle h;
  // Opens the key if it exists and creates it otherwise, so "set" needs no separate step to make a
  // key.
  LONG Status = RegCreateKeyExA(HKEY_CURRENT_USER, SubKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &h.Key, nullptr);
  if (Status != ERROR_SUCCESS) return Failed(Shown(SubKey), Status);
  Status = RegSetValueExA(h.Key, Name.c_str(), 0, Type, Data.data(), static_cast<DWORD>(Data.size()));
  if (Status != ERROR_SUCCESS) return Failed(Shown(SubKey) + " " + Cp1252ToUtf8(Name), Status);
  return ExitOk;
}

// Deletes a key and everything below it, deepest first.
LONG DeleteTree(HKEY Parent, const std::string& SubKey) {
  Handle h;
  LONG Status = RegOpenKeyExA(Parent, SubKey.c_str(), 0, KEY_ALL_ACCESS, &h.Key);
  if (Status != ERROR_SUCCESS) return Status;
  // One more than the longest name, for the ending NUL.
  std::vector<char> Name(MAX_KEY_NAME_LENGTH + 1);
  for (;;) {
    // Size goes in as the buffer's capacity and comes back as the name's length without its NUL,
    // so it has to be reset before each call.
    DWORD Size = static_cast<DWORD>(Name.size());
    // The index stays 0: each round removes the first subkey and the next one moves up into its
    // place. Counting upwards would skip every second subkey.
    Status = RegEnumKeyExA(h.Key, 0, Name.data(), &Size, nullptr, nullptr, nullptr, nullptr);
    if (Status == ERROR_NO_MORE_ITEMS) break;
    if (Status != ERROR_SUCCESS) return Status;
    // "Not found" is accepted here because a subkey that someone else has just deleted is as gone
    // as this call would make it. Any other failure stops the work, and subkeys already deleted
    // stay deleted.
    Status = DeleteTree(h.Key, std::string(Name.data(), Size));
    if (Status != ERROR_SUCCESS && Status != ERROR_FILE_NOT_FOUND) return Status;
  }
  return RegDeleteKeyA(Parent, SubKey.c_str());
}

int Delete(const std::string& SubKey, const std::string* Name) {
  if (!Name) {
    // An empty SubKey is the root, and deleting its tree would take the whole user store with it,
    // so this is refused before any call is made.
    if (SubKey.empty()) return UsageError("HKEY_CURRENT_USER itself cannot be deleted");
    LONG Status = DeleteTree(HKEY_CURRENT_USER, SubKey);
    return Status == ERROR_SUCCESS ? ExitOk : Failed(Shown(SubKey), Status);
  }
  Handle h;
  LONG Status = RegOpenKeyExA(HKEY_CURRENT_USER, SubKey.c_str(), 0, KEY_ALL_ACCESS, &h.Key);
  // Runs only if the key was opened; Status then carries the failure of whichever step went wrong
  // into the one message below.
  if (Status == ERROR_SUCCESS) Status = RegDeleteValueA(h.Key, Name->c_str());
  return Status == ERROR_SUCCESS ? ExitOk : Failed(Shown(SubKey) + " " + Cp1252ToUtf8(*Name), Status);
}

// Visits every value of Key with its type and data, in the key's order; a
// value deleted meanwhile is skipped. ERROR_SUCCESS, or the first failure.
LONG ForEachValue(HKEY Key, const std::function<void(const std::string&, DWORD, const std::vector<BYTE>&)>& Visit) {
  std::vector<char> Name(MAX_VALUE_NAME_LENGTH + 1);
  for (DWORD Index = 0;; ++Index) {
    DWORD Size = static_cast<DWORD>(Name.size());
    LONG Status = RegEnumValueA(Key, Index, Name.data(), &Size, nullptr, nullptr, nullptr, nullptr);
    if (Status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (Status != ERROR_SUCCESS) return Status;
    std::string ValueName(Name.data(), Size);
    DWORD Type = 0;
    std::vector<BYTE> Data;
    Status = ReadValue(Key, ValueName, Type, Data);
    // The value vanished between the listing of its name and the reading of its data.
    if (Status == ERROR_FILE_NOT_FOUND) continue;
    if (Status != ERROR_SUCCESS) return Status;
    Visit(ValueName, Type, Data);
  }
}

// The unnamed value has an empty name, which would leave a hole in the output. The label is for
// display only: as a NAME argument, "(default)" means a value of just that name, and "" means the
// unnamed one.
std::string ShownValueName(const std::string& Name) { return Name.empty() ? "(default)" : Cp1252ToUtf8(Name); }

int List(const std::string& SubKey) {
  Handle h;
  LONG Status = RegOpenKeyExA(HKEY_CURRENT_USER, SubKey.c_str(), 0, KEY_READ, &h.Key);
  if (Status == ERROR_SUCCESS)
    Status = ForEachValue(h.Key, [](const std::string& Name, DWORD Type, const std::vector<BYTE>& Data) {
      // Lines are printed as values are visited, so after a failure midway the earlier ones are
      // already out and only the exit code tells that the list is incomplete.
      std::printf("%s %s %zu %s\n", ShownValueName(Name).c_str(), RegStore::FormatType(Type).c_str(), Data.size(),
                  HexText(Data).c_str());
    });
  return Status == ERROR_SUCCESS ? ExitOk : Failed(Shown(SubKey), Status);
}

// A value as a person reads it: string types as text (UTF-8, without the
// ending NUL), DWORDs and QWORDs in decimal, the rest in hexadecimal.
std::string Readable(DWORD Type, const std::vector<BYTE>& Data) {
  if (Type == REG_SZ || Type == REG_EXPAND_SZ || Type == REG_MULTI_SZ) {
    // Ending NULs are stripped before the inner ones become line breaks, so the bytes of "a", NUL,
    // "b", NUL, NUL show as two lines without empty ones after them.
    std::string Text(Data.begin(), Data.end());
    while (!Text.empty() && Text.back() == '\0') Text.pop_back();
    for (char& C : Text)
      if (C == '\0') C = '\n';  // the strings of a REG_MULTI_SZ, one a line
    return Cp1252ToUtf8(Text);
  }
  // The size is checked as well as the type, because a value may be stored under any type with any
  // length; a REG_DWORD of 3 bytes falls through to hexadecimal.
  if ((Type == REG_DWORD && Data.size() == 4) || (Type == REG_QWORD && Data.size() == 8)) {
    unsigned long long Value = 0;
    // The bytes are stored lowest first, so the loop runs from the last to the first: 00 C2 01 00
    // is gathered as 01, 01C2, 01C200, which is 115200.
    for (std::size_t i = Data.size(); i-- > 0;) Value = Value << 8 | Data[i];
    return std::to_string(Value);
  }
  return HexText(Data);
}

// Whether SubKey is the driver's own settings key, as a user names it.
bool IsSettingsKey(const std::string& SubKey) {
  // Works on a copy, folded to upper case and without ending backslashes, so
  // "Software\Brastovel\Quorvane\" matches too.
  std::string Folded = SubKey;
  while (!Folded.empty() && Folded.back() == '\\') Folded.pop_back();
  for (char& C : Folded)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Folded == "SOFTWARE\\BRASTOVEL\\QUORVANE";
}

int Show(const std::string& SubKey, const std::string* Name) {
  Handle h;
  LONG Status = RegOpenKeyExA(HKEY_CURRENT_USER, SubKey.c_str(), 0, KEY_READ, &h.Key);
  // A fresh account has no settings yet: the driver then uses its defaults,
  // which is no failure.
  if (Status == ERROR_FILE_NOT_FOUND && !Name && IsSettingsKey(SubKey)) {
    // A default-constructed TPortSettings supplies the numbers, so this line follows the defaults
    // without a second list of them here.
    const TPortSettings D;
    std::printf("no settings stored yet (defaults: ComPort %d, BaudRate %d, DataBits %d, StopBits %d, Parity %d, "
                "FlowControl %d)\n",
                int(D.ComPort), int(D.BaudRate), int(D.DataBits), int(D.StopBits), int(D.Parity),
                int(D.FlowControl));
    return ExitOk;
  }
  if (Status != ERROR_SUCCESS) return Failed(Shown(SubKey), Status);
  if (Name) {
    DWORD Type = 0;
    std::vector<BYTE> Data;
    Status = ReadValue(h.Key, *Name, Type, Data);
    if (Status != ERROR_SUCCESS) return Failed(Shown(SubKey) + " " + Cp1252ToUtf8(*Name), Status);
    std::printf("%s\n", Readable(Type, Data).c_str());
    return ExitOk;
  }
  // Rows are gathered first because the name column's width is known only after the last value.
  // This also means that a failure midway prints no rows at all, unlike List.
  struct Row {
    std::string Name, Type, Value;
  };
  std::vector<Row> Rows;
  std::size_t Width = 0;
  Status = ForEachValue(h.Key, [&](const std::string& Value, DWORD Type, const std::vector<BYTE>& Data) {
    Rows.push_back({ShownValueName(Value), RegStore::FormatType(Type), Readable(Type, Data)});
    Width = std::max(Width, Rows.back().Name.size());
  });
  if (Status != ERROR_SUCCESS) return Failed(Shown(SubKey), Status);
  // Width counts bytes of UTF-8, the unit in which printf pads; the "*" takes an int, hence the
  // cast.
  for (const Row& R : Rows) std::printf("%-*s  %-9s  %s\n", int(Width), R.Name.c_str(), R.Type.c_str(), R.Value.c_str());
  return ExitOk;
}

int Keys(const std::string& SubKey) {
  Handle h;
  LONG Status = RegOpenKeyExA(HKEY_CURRENT_USER, SubKey.c_str(), 0, KEY_READ, &h.Key);
  if (Status != ERROR_SUCCESS) return Failed(Shown(SubKey), Status);
  std::vector<char> Name(MAX_KEY_NAME_LENGTH + 1);
  for (DWORD Index = 0;; ++Index) {
    DWORD Size = static_cast<DWORD>(Name.size());
    Status = RegEnumKeyExA(h.Key, Index, Name.data(), &Size, nullptr, nullptr, nullptr, nullptr);
    if (Status == ERROR_NO_MORE_ITEMS) break;
    if (Status != ERROR_SUCCESS) return Failed(Shown(SubKey), Status);
    // Size, not a NUL search, gives the end of the name, as in DeleteTree.
    std::printf("%s\n", Cp1252ToUtf8(std::string(Name.data(), Size)).c_str());
  }
  return ExitOk;
}

}  // namespace

// What the store has to say beside a call's result (a damaged file set
// aside), in the words the driver uses for it.
static void PrintNotice(const std::string& Text) { std::fprintf(stderr, "quorvane: %s\n", Text.c_str()); }

int main(int argc, char** argv) {
  // Comes before any registry call, so that no notice is missed. Notices go to standard error and
  // leave the output that scripts parse untouched.
  SetNoticeHandler(&PrintNotice);
  std::vector<std::string_view> Args(argv + 1, argv + argc);
  if (Args.empty()) return UsageError("no command given");
  std::string_view Command = Args[0];
  if (Command == "-h" || Command == "--help") {
    std::fputs(Usage, stdout);
    return ExitOk;
  }
  if (Command == "-V" || Command == "--version") {
    std::printf("quorvane-reg %s\n", QUORVANE_VERSION);
    return ExitOk;
  }
  // Counts the arguments behind the command.
  std::size_t Count = Args.size() - 1;
  struct Shape {
    std::string_view Name;
    std::size_t Min, Max;
  };
  // The least and greatest argument count of each command. The check against it below is what
  // makes the later Args[1] to Args[4] valid, so a new command needs its entry here as well as its
  // branch below.
  constexpr Shape Shapes[] = {{"get", 2, 2},    {"set", 4, 4},  {"set-text", 3, 3},
                              {"delete", 1, 2}, {"list", 1, 1}, {"keys", 1, 1},
                              {"show", 1, 2}};
  const Shape* Found = nullptr;
  for (const Shape& s : Shapes) {
    if (s.Name == Command) Found = &s;
  }
  if (!Found) return UsageError("unknown command");
  if (Count < Found->Min || Count > Found->Max) return UsageError("wrong number of arguments");
  std::string SubKey;
  if (!ParseKey(Args[1], SubKey)) return UsageError("KEY must start with HKEY_CURRENT_USER or HKCU");
  // Stays empty for commands without a NAME; those with an optional one look at Count, not at
  // whether Name is empty.
  std::string Name = Count >= 2 ? Utf8ToCp1252(Args[2]) : std::string();

  if (Command == "get") return Get(SubKey, Name);
  if (Command == "set") {
    DWORD Type = 0;
    std::vector<BYTE> Data;
    if (!RegStore::ParseType(Args[3], Type)) {
      return UsageError("TYPE must be a REG_ name or a number up to 4294967295");
    }
    if (!ParseHex(Args[4], Data)) return UsageError("HEX must be pairs of hexadecimal digits");
    return Set(SubKey, Name, Type, Data);
  }
  if (Command == "set-text") {
    std::string Text = Utf8ToCp1252(Args[3]);
    // The NUL is part of the stored data: "AB" becomes 41 42 00, length 3, and an empty TEXT
    // becomes the single byte 00.
    std::vector<BYTE> Data(Text.begin(), Text.end());
    Data.push_back(0);
    return Set(SubKey, Name, REG_SZ, Data);
  }
  // The null pointer, not an empty name, means "the whole key": delete KEY "" removes only the
  // unnamed value, while delete KEY removes the key and all below it.
  if (Command == "delete") return Delete(SubKey, Count == 2 ? &Name : nullptr);
  if (Command == "list") return List(SubKey);
  if (Command == "show") return Show(SubKey, Count == 2 ? &Name : nullptr);
  // Only "keys" is left, since unknown commands were turned away above; a command added to Shapes
  // without a branch would end up here.
  return Keys(SubKey);
}
