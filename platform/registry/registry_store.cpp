#include "platform/registry/registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace RegStore {

namespace {

constexpr std::string_view RootName = "HKEY_CURRENT_USER";
constexpr std::string_view LockName = "registry.lock";
constexpr std::string_view TempPrefix = "registry.tmp-";

struct TypeName {
  DWORD Type;
  std::string_view Name;
};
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
    if (!Unescape(Part, Name)) {
      Reason = "bad %XX escape in a key name";
      return false;
    }
    if (Name.empty() || Name.size() > MAX_KEY_NAME_LENGTH ||
        Name.find_first_of(std::string_view("\0\\", 2)) != std::string::npos) {
      Reason = "a key name must have 1 to 255 bytes, no NUL and no backslash";
      return false;
    }
    if (++Depth > MaxKeyDepth) {
      Reason = "key path too deep";
      return false;
    }
    Key* Sub = At->FindSubKey(Name);
    At = Sub ? Sub : &At->AddSubKey(Name);
  }
  Current = At;
  return true;
}

// A quoted text at the start of s: its unescaped bytes, and s moved past it.
bool TakeQuoted(std::string_view& s, std::string& Out) {
  std::size_t Close = s.find('"', 1);
  if (Close == std::string_view::npos) return false;
  if (!Unescape(s.substr(1, Close - 1), Out)) return false;
  s.remove_prefix(Close + 1);
  return true;
}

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
    v.Data += '\0';
  } else if (Line.size() >= 4 && SameName(Line.substr(0, 4), "hex:")) {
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
  if (Current->FindValue(v.Name)) {
    Reason = "the value \"" + v.Name.substr(0, 64) + "\" appears twice in its key";
    return false;
  }
  Current->Values.push_back(std::move(v));
  return true;
}

bool HasControlByte(std::string_view Line) {
  for (char c : Line) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return true;
  }
  return false;
}

bool IsText(const Value& v) {
  if (v.Type != REG_SZ && v.Type != REG_EXPAND_SZ) return false;
  return !v.Data.empty() && v.Data.find('\0') == v.Data.size() - 1;
}

void FormatKey(std::string& Out, const Key& k, std::string& Path) {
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
    std::size_t Mark = Path.size();
    Path += '\\';
    AppendEscaped(Path, Sub->Name, "[]");
    FormatKey(Out, *Sub, Path);
    Path.resize(Mark);
  }
}

LONG FromErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    default:
      return ERROR_CANTWRITE;
  }
}

std::string HomeFolder() {
  const char* Home = std::getenv("HOME");
  if (Home && Home[0] == '/') return Home;
  struct passwd Entry;
  struct passwd* Found = nullptr;
  char Buffer[4096];
  if (getpwuid_r(getuid(), &Entry, Buffer, sizeof Buffer, &Found) == 0 && Found && Found->pw_dir &&
      Found->pw_dir[0] == '/') {
    return Found->pw_dir;
  }
  return {};
}

// The whole file, or an errno: ENOENT/ENOTDIR when there is none, EFBIG
// when it is too large to be a store.
int ReadWholeFile(const std::string& Path, std::string& Text, struct stat& Info) {
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return errno;
  int Result = 0;
  if (fstat(Fd, &Info) != 0) {
    Result = errno;
  } else if (!S_ISREG(Info.st_mode)) {
    Result = EISDIR;
  } else {
    char Chunk[65536];
    for (;;) {
      ssize_t n = read(Fd, Chunk, sizeof Chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Result = errno;
        break;
      }
      if (n == 0) break;
      if (Text.size() + static_cast<std::size_t>(n) > MaxStoreSize) {
        Result = EFBIG;
        break;
      }
      Text.append(Chunk, static_cast<std::size_t>(n));
    }
  }
  close(Fd);
  return Result;
}

// Says once per damaged file (not once per read) that it is being ignored.
void ReportDamaged(const std::string& Path, const struct stat& Info, const std::string& Reason) {
  static std::mutex Mutex;
  static struct stat Last {};
  std::lock_guard<std::mutex> Lock(Mutex);
  if (Last.st_dev == Info.st_dev && Last.st_ino == Info.st_ino && Last.st_size == Info.st_size &&
      Last.st_mtim.tv_sec == Info.st_mtim.tv_sec && Last.st_mtim.tv_nsec == Info.st_mtim.tv_nsec) {
    return;
  }
  Last = Info;
  std::fprintf(stderr,
               "quorvane: the registry file %s is damaged (%s); it is read as empty and will be "
               "kept as %s.damaged when a setting is next saved\n",
               Path.c_str(), Reason.c_str(), Path.c_str());
}

LONG MakeFolders(const std::string& Dir) {
  for (std::size_t Cut = Dir.find('/', 1);; Cut = Dir.find('/', Cut + 1)) {
    std::string Part = Dir.substr(0, Cut);
    if (mkdir(Part.c_str(), 0700) != 0 && errno != EEXIST) return FromErrno(errno);
    if (Cut == std::string::npos) break;
  }
  struct stat Info;
  if (stat(Dir.c_str(), &Info) != 0) return FromErrno(errno);
  return S_ISDIR(Info.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

// Temporaries are only made under the lock, so any found while holding it
// were left by a writer that died.
void RemoveStaleTemporaries(const std::string& Dir) {
  DIR* d = opendir(Dir.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    if (std::string_view(e->d_name).starts_with(TempPrefix)) unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

LONG KeepDamaged(const std::string& Path) {
  for (int i = 1; i <= 1000; ++i) {
    std::string Aside = Path + ".damaged" + (i > 1 ? "-" + std::to_string(i) : "");
    struct stat Info;
    if (lstat(Aside.c_str(), &Info) == 0) continue;
    if (errno != ENOENT) return FromErrno(errno);
    if (rename(Path.c_str(), Aside.c_str()) != 0) return errno == ENOENT ? ERROR_SUCCESS : FromErrno(errno);
    std::fprintf(stderr, "quorvane: kept the damaged registry file as %s\n", Aside.c_str());
    return ERROR_SUCCESS;
  }
  return ERROR_CANTWRITE;
}

LONG WriteAll(int Fd, std::string_view Text) {
  while (!Text.empty()) {
    ssize_t n = write(Fd, Text.data(), Text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    Text.remove_prefix(static_cast<std::size_t>(n));
  }
  return ERROR_SUCCESS;
}

// Write-to-temporary, flush and rename: a crash leaves the old file or the
// new one, never a torn one.
LONG ReplaceFile(const std::string& Dir, const std::string& Path, std::string_view Text) {
  std::string Temp = Dir + "/" + std::string(TempPrefix) + "XXXXXX";
  int Fd = mkostemp(Temp.data(), O_CLOEXEC);
  if (Fd < 0) return FromErrno(errno);
  LONG Status = fchmod(Fd, 0600) == 0 ? WriteAll(Fd, Text) : FromErrno(errno);
  if (Status == ERROR_SUCCESS && fsync(Fd) != 0) Status = FromErrno(errno);
  if (close(Fd) != 0 && Status == ERROR_SUCCESS) Status = FromErrno(errno);
  if (Status == ERROR_SUCCESS && rename(Temp.c_str(), Path.c_str()) != 0) Status = FromErrno(errno);
  if (Status != ERROR_SUCCESS) {
    unlink(Temp.c_str());
    return Status;
  }
  // The rename itself is durable only once the folder is flushed.
  int DirFd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd >= 0) {
    fsync(DirFd);
    close(DirFd);
  }
  return ERROR_SUCCESS;
}

std::mutex HookMutex;
int WritesLeft = -1;

}  // namespace

Key* Key::FindSubKey(std::string_view Name) const {
  auto It = SubKeys.find(FoldName(Name));
  return It == SubKeys.end() ? nullptr : It->second.get();
}

Key& Key::AddSubKey(std::string_view Name) {
  auto Sub = std::make_unique<Key>();
  Sub->Name = std::string(Name);
  Key& Added = *Sub;
  SubKeys.emplace(FoldName(Name), std::move(Sub));
  return Added;
}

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

std::string StorePath() {
  std::string Base;
  const char* Config = std::getenv("XDG_CONFIG_HOME");
  if (Config && Config[0] == '/') {
    Base = Config;
  } else {
    std::string Home = HomeFolder();
    if (Home.empty()) return {};
    Base = Home + "/.config";
  }
  while (Base.size() > 1 && Base.back() == '/') Base.pop_back();
  return Base + "/quorvane/registry";
}

Snapshot ReadStore() {
  Snapshot s;
  std::string Path = StorePath();
  if (Path.empty()) return s;
  std::string Text;
  struct stat Info {};
  int e = ReadWholeFile(Path, Text, Info);
  if (e == ENOENT || e == ENOTDIR) return s;
  std::string Error;
  if (e == EFBIG) {
    Error = "larger than " + std::to_string(MaxStoreSize) + " bytes";
  } else if (e != 0) {
    s.State = StoreState::Unreadable;
    return s;
  } else if (ParseStore(Text, s.Root, Error)) {
    s.State = StoreState::Loaded;
    return s;
  }
  s.State = StoreState::Damaged;
  ReportDamaged(Path, Info, Error);
  return s;
}

LONG ChangeStore(const ChangeFunc& Change) {
  std::string Path = StorePath();
  if (Path.empty()) return ERROR_PATH_NOT_FOUND;
  std::string Dir = Path.substr(0, Path.rfind('/'));
  LONG Status = MakeFolders(Dir);
  if (Status != ERROR_SUCCESS) return Status;

  int LockFd = open((Dir + "/" + std::string(LockName)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (LockFd < 0) return FromErrno(errno);
  struct Unlock {
    int Fd;
    ~Unlock() { close(Fd); }
  } Guard{LockFd};
  while (flock(LockFd, LOCK_EX) != 0) {
    if (errno != EINTR) return FromErrno(errno);
  }

  // Re-read under the lock so that another process's change is kept.
  Snapshot Current = ReadStore();
  if (Current.State == StoreState::Unreadable) return ERROR_CANTREAD;
  bool Changed = false;
  Status = Change(Current.Root, Changed);
  if (Status != ERROR_SUCCESS || !Changed) return Status;
  {
    std::lock_guard<std::mutex> Lock(HookMutex);
    if (WritesLeft == 0) return ERROR_WRITE_FAULT;
    if (WritesLeft > 0) --WritesLeft;
  }
  std::string Text = FormatStore(Current.Root);
  if (Text.size() > MaxStoreSize) return ERROR_CANTWRITE;
  RemoveStaleTemporaries(Dir);
  if (Current.State == StoreState::Damaged) {
    Status = KeepDamaged(Path);
    if (Status != ERROR_SUCCESS) return Status;
  }
  return ReplaceFile(Dir, Path, Text);
}

void FailWritesAfter(int Count) {
  std::lock_guard<std::mutex> Lock(HookMutex);
  WritesLeft = Count;
}

}  // namespace RegStore
