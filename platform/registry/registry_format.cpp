// The store's text form: reading it into a tree and writing a tree out.
// Pure: no files, no environment, so it can be fuzzed alone.
#include "platform/registry/registry_format.h"

#include <cstdint>
#include <string>

namespace RegStore {

namespace {

// Turns the store's text into a tree of keys and values and back again. ParseStore goes line by
// line and keeps a current key: ParseKeyLine moves it, creating keys as needed, and ParseValueLine
// adds to it. FormatStore works through FormatKey, which writes a key's values ahead of its
// subkeys because a value line belongs to the key line last seen. What AppendEscaped, FormatType
// and IsText choose on writing must be undone by Unescape, ParseType and ParseValueLine on
// reading, so change them together.
constexpr std::string_view RootName = "HKEY_CURRENT_USER";

struct TypeName {
  DWORD Type;
  std::string_view Name;
};
// ParseType and FormatType both search this table. Without its row a type would be written in
// decimal, but files already holding its name would no longer parse.
constexpr TypeName TypeNames[] = {
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_RESOURCE_LIST, "REG_RESOURCE_LIST"},
    {REG_FULL_RESOURCE_DESCRIPTOR, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {REG_RESOURCE_REQUIREMENTS_LIST, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {REG_QWORD, "REG_QWORD"},
};

// Only A to Z change, whatever the locale, so the bytes 0xC9 and 0xE9 stay distinct. SameName and
// FoldName both rest on this, which keeps value lookup and subkey lookup in agreement.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    if (LowerAscii(A[i]) != LowerAscii(B[i])) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char HexDigits[] = "0123456789ABCDEF";

// Bytes that never appear raw in the file, so that it stays plain ASCII and
// every name and text reads back exactly.
bool MustEscape(unsigned char b, std::string_view Extra) {
  return b < 0x20 || b > 0x7E || b == '%' || Extra.find(static_cast<char>(b)) != std::string_view::npos;
}

// Extra holds the delimiters of the place written to: with a quote in Extra, a"b% becomes
// a%22b%25. The unsigned copy keeps b >> 4 within 0 to 15 for bytes above 0x7F.
void AppendEscaped(std::string& Out, std::string_view Text, std::string_view Extra) {
  for (char c : Text) {
    auto b = static_cast<unsigned char>(c);
    if (MustEscape(b, Extra)) {
      Out += '%';
      Out += HexDigits[b >> 4];
      Out += HexDigits[b & 15];
    } else {
      Out += c;
    }
  }
}

bool Unescape(std::string_view In, std::string& Out) {
  Out.clear();
  for (std::size_t i = 0; i < In.size(); ++i) {
    if (In[i] != '%') {
      Out += In[i];
      continue;
    }
    // Both digits must lie inside In: for "a%4", i is 1 and i + 2 equals the size 3, so the text
    // is refused.
    if (i + 2 >= In.size()) return false;
    int Hi = HexValue(In[i + 1]), Lo = HexValue(In[i + 2]);
    if (Hi < 0 || Lo < 0) return false;
    Out += static_cast<char>(Hi * 16 + Lo);
    i += 2;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool ParseType(std::string_view Token, DWORD& Type) {
  for (const auto& t : TypeNames) {
    if (SameName(Token, t.Name)) {
      Type = t.Type;
      return true;
    }
  }
  // Ten digits are enough for any DWORD and keep v far from overflowing 64 bits. 4294967295 is
  // accepted; 4294967296 also has ten digits and is refused by the range check below.
  if (Token.empty() || Token.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : Token) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  Type = static_cast<DWORD>(v);
  return true;
}

std::string FormatType(DWORD Type) {
  for (const auto& t : TypeNames) {
    if (t.Type == Type) return std::string(t.Name);
  }
  return std::to_string(Type);
}

namespace {

// A line's contents after its opening '[': the key it names, created in Root.
bool ParseKeyLine(std::string_view Line, Key& Root, Key*& Current, std::string& Reason) {
  if (Line.size() < 2 || Line.back() != ']') {
    Reason = "a key line must end with ']'";
    return false;
  }
  // Drops both brackets. For the root's own line no backslash is found, Cut is npos, the loop is
  // skipped and Current becomes Root.
  std::string_view Path = Line.substr(1, Line.size() - 2);
  std::size_t Cut = Path.find('\\');
  if (!SameName(Path.substr(0, Cut), RootName)) {
    Reason = "a key path must start with HKEY_CURRENT_USER";
    return false;
  }
  Key* At = &Root;
  std::size_t Depth = 0;
  std::string Name;
  while (Cut != std::string_view::npos) {
    Path.remove_prefix(Cut + 1);
    Cut = Path.find('\\');
    std::string_view Part = Path.substr(0, Cut);
    // Unescaping comes after the split at backslashes, so %5C cannot act as a separator; it yields
    // a backslash inside the name, which the next check refuses.
    if (!Unescape(Part, Name)) {
      Reason = "bad %XX escape in a key name";
      return false;
    }
    // The explicit length 2 is needed because the literal starts with a NUL. An empty name arises
    // from a doubled or trailing backslash.
    if (Name.empty() || Name.size() > MAX_KEY_NAME_LENGTH ||
        Name.find_first_of(std::string_view("\0\\", 2)) != std::string::npos) {
      Reason = "a key name must have 1 to 255 bytes, no NUL and no backslash";
      return false;
    }
    // The root is not counted: 512 names pass and the 513th fails. This also bounds FormatKey's
    // recursion for a tree that was read from text.
    if (++Depth > MaxKeyDepth) {
      Reason = "key path too deep";
      return false;
    }
    // A key line may name a key seen before; its values then join the existing ones, and the
    // spelling first read stays.
    Key* Sub = At->FindSubKey(Name);
    At = Sub ? Sub : &At->AddSubKey(Name);
  }
  Current = At;
  return true;
}

// A quoted text at the start of s: its unescaped bytes, and s moved past it.
bool TakeQuoted(std::string_view& s, std::string& Out) {
  // The search starts at 1 to step over the opening quote. A quote inside the text is written as
  // %22, so the next raw quote is the closing one.
  std::size_t Close = s.find('"', 1);
  if (Close == std::string_view::npos) return false;
  if (!Unescape(s.substr(1, Close - 1), Out)) return false;
  s.remove_prefix(Close + 1);
  return true;
}

// Builds the value in a local and adds it to Current only after the last check, so a refused line
// leaves the key as it was. Current is null until the first key line.
bool ParseValueLine(std::string_view Line, Key* Current, std::string& Reason) {
  Value v;
  if (!TakeQuoted(Line, v.Name)) {
    Reason = "bad quoted value name";
    return false;
  }
  if (v.Name.size() > MAX_VALUE_NAME_LENGTH || v.Name.find('\0') != std::string::npos) {
    Reason = "a value name must have at most 16383 bytes and no NUL";
    return false;
  }
  Line = Trim(Line);
  if (Line.empty() || Line.front() != '=') {
    Reason = "'=' expected after the value name";
    return false;
  }
  Line = Trim(Line.substr(1));
  // The type ends at a blank, so REG_SZ"9600" without one is taken whole as a type and refused.
  // With nothing after the type, the data becomes empty and fails below.
  std::size_t TypeEnd = Line.find_first_of(" \t");
  if (!ParseType(Line.substr(0, TypeEnd), v.Type)) {
    Reason = "unknown value type";
    return false;
  }
  Line = Trim(TypeEnd == std::string_view::npos ? std::string_view() : Line.substr(TypeEnd));
  if (!Line.empty() && Line.front() == '"') {
    if (!TakeQuoted(Line, v.Data) || !Trim(Line).empty()) {
      Reason = "bad quoted value data";
      return false;
    }
    // The closing NUL is implied by the quoted form, whatever the type; IsText relies on this when
    // it picks that form.
    v.Data += '\0';
  } else if (Line.size() >= 4 && SameName(Line.substr(0, 4), "hex:")) {
    // Holds the high digit until its partner comes, or -1 when none waits. Blanks may fall
    // anywhere, so "0 0 FF" gives the bytes 00 and FF, and nothing after "hex:" gives empty data.
    int Pending = -1;
    for (char c : Line.substr(4)) {
      if (c == ' ' || c == '\t') continue;
      int d = HexValue(c);
      if (d < 0) {
        Reason = "bad hexadecimal data";
        return false;
      }
      if (Pending < 0) {
        Pending = d;
      } else {
        v.Data += static_cast<char>(Pending * 16 + d);
        Pending = -1;
      }
    }
    if (Pending >= 0) {
      Reason = "odd number of hexadecimal digits";
      return false;
    }
  } else {
    Reason = "value data must be a quoted text or hex:";
    return false;
  }
  if (!Current) {
    Reason = "a value before any [key] line";
    return false;
  }
  // Names are compared without case, so "Mask" and "MASK" in one key clash and the whole text is
  // refused.
  if (Current->FindValue(v.Name)) {
    Reason = "the value \"" + v.Name.substr(0, 64) + "\" appears twice in its key";
    return false;
  }
  Current->Values.push_back(std::move(v));
  return true;
}

// Looks at the raw line, so an escape such as %01 passes. Bytes above 0x7F pass too, although
// AppendEscaped never writes them raw.
bool HasControlByte(std::string_view Line) {
  for (char c : Line) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return true;
  }
  return false;
}

// True only if the first NUL is also the last byte, as the quoted form can give back nothing else.
// "ab\0" qualifies (2 == 3 - 1); "a\0b\0", "ab" without a NUL and empty data go out as hex.
bool IsText(const Value& v) {
  if (v.Type != REG_SZ && v.Type != REG_EXPAND_SZ) return false;
  return !v.Data.empty() && v.Data.find('\0') == v.Data.size() - 1;
}

void FormatKey(std::string& Out, const Key& k, std::string& Path) {
  // Every key below the root gets its line even without values, or an empty key would be lost on
  // the next read. The root exists anyway and needs one only for its values.
  if (!Path.empty() || !k.Values.empty()) {
    Out += "\n[";
    Out += RootName;
    Out += Path;
    Out += "]\n";
  }
  for (const Value& v : k.Values) {
    Out += '"';
    AppendEscaped(Out, v.Name, "\"");
    Out += "\" = ";
    Out += FormatType(v.Type);
    if (IsText(v)) {
      Out += " \"";
      AppendEscaped(Out, std::string_view(v.Data).substr(0, v.Data.size() - 1), "\"");
      Out += "\"\n";
    } else {
      Out += " hex:";
      for (char c : v.Data) {
        auto b = static_cast<unsigned char>(c);
        Out += HexDigits[b >> 4];
        Out += HexDigits[b & 15];
      }
      Out += '\n';
    }
  }
  for (const auto& [Folded, Sub] : k.SubKeys) {
    // Path is one buffer shared by the whole recursion: each subkey appends its escaped name and
    // the resize takes it off again for the next sibling.
    std::size_t Mark = Path.size();
    Path += '\\';
    AppendEscaped(Path, Sub->Name, "[]");
    FormatKey(Out, *Sub, Path);
    Path.resize(Mark);
  }
}

}  // namespace

Key* Key::FindSubKey(std::string_view Name) const {
  auto It = SubKeys.find(FoldName(Name));
  return It == SubKeys.end() ? nullptr : It->second.get();
}

// Call this only after FindSubKey has found nothing: emplace does not replace an entry with the
// same folded name. The reference stays valid while the key is in the map, since the map holds a
// pointer.
Key& Key::AddSubKey(std::string_view Name) {
  auto Sub = std::make_unique<Key>();
  Sub->Name = std::string(Name);
  Key& Added = *Sub;
  SubKeys.emplace(FoldName(Name), std::move(Sub));
  return Added;
}

// The pointer points into the Values vector, so adding or removing a value can invalidate it.
Value* Key::FindValue(std::string_view Name) {
  for (Value& v : Values) {
    if (SameName(v.Name, Name)) return &v;
  }
  return nullptr;
}

std::string FoldName(std::string_view Name) {
  std::string Folded(Name);
  for (char& c : Folded) c = LowerAscii(c);
  return Folded;
}

bool ParseStore(std::string_view Text, Key& Root, std::string& Error) {
  if (Text.size() > MaxStoreSize) {
    Error = "larger than " + std::to_string(MaxStoreSize) + " bytes";
    return false;
  }
  Key* Current = nullptr;
  std::size_t LineNo = 0;
  std::string Reason;
  while (!Text.empty()) {
    ++LineNo;
    std::size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    // A last line without a newline has End at npos and uses up the rest, which ends the loop.
    Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    Line = Trim(Line);
    if (Line.empty() || Line.front() == '#' || Line.front() == ';') continue;
    bool Ok;
    if (HasControlByte(Line)) {
      Ok = false;
      Reason = "control character";
    } else if (Line.front() == '[') {
      Ok = ParseKeyLine(Line, Root, Current, Reason);
    } else if (Line.front() == '"') {
      Ok = ParseValueLine(Line, Current, Reason);
    } else {
      Ok = false;
      Reason = "expected a [key] line or a \"value\" line";
    }
    if (!Ok) {
      Error = "line " + std::to_string(LineNo) + ": " + Reason;
      // Lines before the bad one have already filled the tree, so it is emptied to keep a caller
      // from using half a store.
      Root.Values.clear();
      Root.SubKeys.clear();
      return false;
    }
  }
  return true;
}

std::string FormatStore(const Key& Root) {
  std::string Out = "# Quorvane per-user registry (HKEY_CURRENT_USER). Change it with quorvane-reg.\n";
  std::string Path;
  FormatKey(Out, Root, Path);
  return Out;
}

}  // namespace RegStore
