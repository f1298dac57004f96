// The per-user store through the registry calls: handles, names, data,
// the file's form and safety, damaged files and concurrent writers.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "platform/registry/reg_ini_file.h"
#include "tests/registry/scoped_config_home.h"

namespace {

// Tests the store at three levels: the Windows-style registry calls, the RegStore parser and
// formatter behind the file, and TRegIniFile on top. Tests on the fixture start with their own
// scoped config home and no store file; the parser tests work on strings and need none. Failures
// are provoked by damaging the file, by putting a folder or plain file in its way, or by replacing
// system calls through RegStoreSys and InjectStoreFault. Such replacements stay in force until
// ClearStoreFaults, so a test clears them before it goes on to steps that must succeed.
const std::string Base = "Software\\Brastovel";

// Reads in binary so that comparisons are exact to the byte. A missing file gives an empty string,
// so tests that care whether the file is there ask the file system separately.
std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream s;
  s << In.rdbuf();
  return s.str();
}

// Makes the parent folders first, because a test may plant a file before the store has created its
// folder. The stream is a temporary, so the text is flushed and closed when the statement ends,
// before the store can read it.
void WriteFile(const std::string& Path, const std::string& Text) {
  std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
  std::ofstream(Path, std::ios::binary) << Text;
}

// Sorted because a directory iterator gives entries in no fixed order. Tests compare the whole
// list, so a leftover temporary file shows up as an extra entry.
std::vector<std::string> FolderEntries(const std::string& Dir) {
  std::vector<std::string> Out;
  for (const auto& e : std::filesystem::directory_iterator(Dir)) Out.push_back(e.path().filename().string());
  std::sort(Out.begin(), Out.end());
  return Out;
}

// Also serves to open a key that already exists; the caller must close the handle. The check is an
// EXPECT because the fatal ASSERT form cannot be used in a function that returns a value.
HKEY Create(const std::string& Path, DWORD* Disposition = nullptr, HKEY From = HKEY_CURRENT_USER) {
  HKEY Key = 0;
  EXPECT_EQ(RegCreateKeyExA(From, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &Key, Disposition),
            ERROR_SUCCESS);
  return Key;
}

// Stores the terminator as part of the data, so "9600" becomes 5 bytes. The status is returned
// unchecked because several tests expect a particular failure.
LONG SetText(HKEY Key, const char* Name, const std::string& Text) {
  return RegSetValueExA(Key, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Text.c_str()),
                        static_cast<DWORD>(Text.size() + 1));
}

class registry_test : public ::testing::Test {
 protected:
  ScopedConfigHome Home;
};

TEST_F(registry_test, open_missing_key_fails_and_creates_nothing) {
  HKEY Key = 0;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brastovel", 0, KEY_ALL_ACCESS, &Key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(Home.StoreFile()));
}

TEST_F(registry_test, create_reports_disposition_and_makes_parents) {
  DWORD Disposition = 0;
  HKEY Key = Create(Base + "\\Quorvane", &Disposition);
  EXPECT_EQ(Disposition, REG_CREATED_NEW_KEY);
  EXPECT_TRUE(KeyExists("Software"));
  EXPECT_TRUE(KeyExists("Software\\Brastovel"));
  RegCloseKey(Key);
  Key = Create(Base + "\\Quorvane", &Disposition);
  EXPECT_EQ(Disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(RegCloseKey(Key), ERROR_SUCCESS);
  // A closed handle is no longer known, so closing it twice is an error and not a silent success.
  EXPECT_EQ(RegCloseKey(Key), ERROR_INVALID_HANDLE);
}

TEST_F(registry_test, two_handles_on_one_key_see_each_others_changes) {
  HKEY First = Create(Base);
  HKEY Second = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, Base.c_str(), 0, KEY_ALL_ACCESS, &Second), ERROR_SUCCESS);
  // Each open gives a handle of its own, so closing one must leave the other working, as the query
  // after RegCloseKey(First) shows.
  EXPECT_NE(First, Second);
  ASSERT_EQ(SetText(First, "BaudRate", "9600"), ERROR_SUCCESS);
  char Data[16];
  DWORD Size = sizeof Data, Type = 0;
  ASSERT_EQ(RegQueryValueExA(Second, "BaudRate", nullptr, &Type, reinterpret_cast<BYTE*>(Data), &Size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(Data, Size), std::string("9600", 5));
  RegCloseKey(First);
  // Size is the buffer's capacity going in and the data's length coming out, so it is set again
  // before each query.
  Size = sizeof Data;
  EXPECT_EQ(RegQueryValueExA(Second, "BaudRate", nullptr, &Type, reinterpret_cast<BYTE*>(Data), &Size),
            ERROR_SUCCESS);
  RegCloseKey(Second);
}

TEST_F(registry_test, names_ignore_ascii_case_and_keep_their_first_spelling) {
  RegCloseKey(Create("Software\\Brastovel"));
  DWORD Disposition = 0;
  RegCloseKey(Create("SOFTWARE\\brastovel", &Disposition));
  EXPECT_EQ(Disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(Names("software", true), std::vector<std::string>{"Brastovel"});

  PutValue(Base, "ComPort", REG_SZ, std::string("1", 2));
  PutValue(Base, "COMPORT", REG_SZ, std::string("2", 2));
  EXPECT_EQ(Names(Base), std::vector<std::string>{"ComPort"});
  // Writing through another spelling changes the data but not the name: the value is still listed
  // as ComPort, now holding "2" and its terminator.
  EXPECT_EQ(GetValue(Base, "comport"), (StoredValue{REG_SZ, std::string("2", 2)}));
  // Only ASCII letters fold: these two Windows-1252 names differ.
  PutValue(Base, "\xC7", REG_SZ, "a");
  PutValue(Base, "\xE7", REG_SZ, "b");
  // ComPort and the two one-byte names make three. Folding C7 to E7 would leave only two.
  EXPECT_EQ(Names(Base).size(), 3u);
}

TEST_F(registry_test, query_gives_size_then_exact_bytes_of_any_type) {
  // The explicit length is needed because the text starts with a NUL. The bytes include line ends,
  // a quote and a percent sign, which have a meaning in the store's text form.
  const std::string Binary("\x00\xFF\x01\x00\r\n\"%", 8);
  struct Case {
    const char* Name;
    DWORD Type;
    std::string Data;
  } Cases[] = {
      {"Text", REG_SZ, std::string("9600", 5)},
      {"NoNul", REG_SZ, "9600"},
      {"Empty", REG_SZ, ""},
      {"", REG_DWORD, std::string("\x80\x25\x00\x00", 4)},
      {"Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
      {"Binary", REG_BINARY, Binary},
      {"Odd type", 0xFFFFFFFFu, "x"},
  };
  // All values are stored before the first query, so one that disturbed a neighbour would be
  // noticed below.
  for (const Case& c : Cases) PutValue(Base, c.Name, c.Type, c.Data);
  HKEY Key = Create(Base);
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    DWORD Type = 0, Size = 0;
    // Without a data buffer the call succeeds and gives only type and size, the usual first step
    // before allocating.
    ASSERT_EQ(RegQueryValueExA(Key, c.Name, nullptr, &Type, nullptr, &Size), ERROR_SUCCESS);
    EXPECT_EQ(Type, c.Type);
    EXPECT_EQ(Size, c.Data.size());
    // Empty data is left out because Size - 1 would wrap round to a huge capacity.
    if (Size > 0) {
      std::string Data(Size, '?');
      DWORD Small = Size - 1;
      EXPECT_EQ(RegQueryValueExA(Key, c.Name, nullptr, &Type, reinterpret_cast<BYTE*>(Data.data()), &Small),
                ERROR_MORE_DATA);
      // The refused call still reports the full size needed, so a caller can enlarge its buffer
      // and try again.
      EXPECT_EQ(Small, Size);
    }
    EXPECT_EQ(GetValue(Base, c.Name), (StoredValue{c.Type, c.Data}));
  }
  EXPECT_EQ(RegQueryValueExA(Key, "Missing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(Key);
  // And the same after the file is read back from disk by a new reader.
  RegStore::Key Root;
  std::string Error;
  ASSERT_TRUE(RegStore::ParseStore(ReadFile(Home.StoreFile()), Root, Error)) << Error;
  // Parsing and formatting again must give the same bytes, so the file on disk already has the
  // formatter's exact form and nothing was lost on the way.
  EXPECT_EQ(RegStore::FormatStore(Root), ReadFile(Home.StoreFile()));
}

TEST_F(registry_test, handle_rights_and_deleted_keys) {
  HKEY Writer = Create(Base + "\\Quorvane");
  HKEY Reader = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (Base + "\\Quorvane").c_str(), 0, KEY_READ, &Reader),
            ERROR_SUCCESS);
  // Rights belong to the handle and not to the key: the same write succeeds through Writer on the
  // next line.
  EXPECT_EQ(SetText(Reader, "ComPort", "1"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetText(Writer, "ComPort", "1"), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software"), ERROR_ACCESS_DENIED);  // has subkeys
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, (Base + "\\Quorvane").c_str()), ERROR_SUCCESS);
  // Handles opened before the deletion stay known but report that their key is gone, while access
  // by path finds nothing. They still have to be closed.
  EXPECT_EQ(SetText(Writer, "ComPort", "2"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExA(Reader, "ComPort", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, (Base + "\\Quorvane").c_str()), ERROR_FILE_NOT_FOUND);
  RegCloseKey(Writer);
  RegCloseKey(Reader);

  HKEY Other = 0;
  // Only the current user's root is served, so another root counts as an invalid handle.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &Other), ERROR_INVALID_HANDLE);
  // Two backslashes in a row leave an empty name between them. That is a malformed path, not a
  // missing key, and gets a different status.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\\\Brastovel", 0, KEY_READ, &Other),
            ERROR_INVALID_PARAMETER);
  // A single name of 256 characters is too long and is refused before any lookup.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, std::string(256, 'k').c_str(), 0, KEY_READ, &Other),
            ERROR_INVALID_PARAMETER);
}

TEST_F(registry_test, enumeration_orders_and_buffer_sizes) {
  for (const char* Sub : {"beta", "Alpha", "gamma"}) RegCloseKey(Create(Base + "\\" + Sub));
  for (const char* Name : {"z", "a", "M"}) PutValue(Base, Name, REG_SZ, "");
  // Subkeys come in name order without regard to case: created as beta, Alpha, gamma, listed as
  // Alpha, beta, gamma. Values keep the order in which they were stored.
  EXPECT_EQ(Names(Base, true), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(Names(Base), (std::vector<std::string>{"z", "a", "M"}));

  HKEY Key = Create(Base);
  char Name[5];
  DWORD Size = 5;  // "Alpha" needs 6 with its NUL
  EXPECT_EQ(RegEnumKeyExA(Key, 0, Name, &Size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  Size = 5;
  // The three subkeys have indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(RegEnumKeyExA(Key, 3, Name, &Size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegDeleteValueA(Key, "A"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(Key, "a"), ERROR_FILE_NOT_FOUND);
  // Removing the middle value closes the gap and leaves the order of the others alone.
  EXPECT_EQ(Names(Base), (std::vector<std::string>{"z", "M"}));
  RegCloseKey(Key);
}

TEST_F(registry_test, file_is_private_readable_text_without_leftovers) {
  HKEY Key = Create(Base + "\\Quorvane");
  ASSERT_EQ(SetText(Key, "BaudRate", "9600"), ERROR_SUCCESS);
  RegCloseKey(Key);
  struct stat Info;
  ASSERT_EQ(stat(Home.StoreFile().c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((Home.Dir() + "/quorvane").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0700u);
  // Text that ends in its terminator is written in quotes without showing it, so these 5 bytes
  // appear as "9600".
  EXPECT_NE(ReadFile(Home.StoreFile())
                .find("[HKEY_CURRENT_USER\\Software\\Brastovel\\Quorvane]\n\"BaudRate\" = REG_SZ \"9600\"\n"),
            std::string::npos);
  // The lock file stays after the write; only temporaries have to be gone.
  EXPECT_EQ(FolderEntries(Home.Dir() + "/quorvane"), (std::vector<std::string>{"registry", "registry.lock"}));

  // A temporary left by a writer that was killed is cleared by the next one.
  WriteFile(Home.Dir() + "/quorvane/registry.tmp-abc123", "half");
  // The value must be new: storing what is already there writes no file and might leave the old
  // temporary in place.
  PutValue(Base, "x", REG_SZ, "");
  EXPECT_EQ(FolderEntries(Home.Dir() + "/quorvane"), (std::vector<std::string>{"registry", "registry.lock"}));
}

TEST_F(registry_test, format_round_trips_awkward_names_and_data) {
  RegStore::Key Root;
  RegStore::Key& k = Root.AddSubKey("Odd [name] 100% \"q\" \xE7");
  k.AddSubKey("x]y");
  k.Values.push_back({"", REG_SZ, std::string("text with \"quotes\" and %\x01\xFF", 19)});
  k.Values.push_back({"tab\there", REG_EXPAND_SZ, std::string("a\0b\0", 4)});
  k.Values.push_back({"big type", 4000000000u, ""});
  k.Values.push_back({"no nul", REG_SZ, "abc"});
  Root.Values.push_back({"at root", REG_BINARY, std::string("\0\0", 2)});
  std::string Text = RegStore::FormatStore(Root);
  // Whatever the names and data hold, the file is printable ASCII and newlines only. Control
  // characters, NULs and high bytes must therefore be written in an escaped or hex form.
  for (char c : Text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);

  RegStore::Key Back;
  std::string Error;
  ASSERT_TRUE(RegStore::ParseStore(Text, Back, Error)) << Error;
  EXPECT_EQ(RegStore::FormatStore(Back), Text);
  // The lookup changes the case of the ASCII letters only; E7 has to match exactly because it does
  // not fold.
  RegStore::Key* Sub = Back.FindSubKey("ODD [NAME] 100% \"Q\" \xE7");
  ASSERT_NE(Sub, nullptr);
  EXPECT_EQ(Sub->Name, "Odd [name] 100% \"q\" \xE7");
  ASSERT_EQ(Sub->Values.size(), 4u);
  EXPECT_EQ(Sub->Values[0].Data, k.Values[0].Data);
  EXPECT_EQ(Sub->Values[1].Data, k.Values[1].Data);
  EXPECT_EQ(Sub->Values[2].Type, 4000000000u);
  // Data without a terminator must not gain one when read back, so the format has to tell "abc" of
  // 3 bytes from "abc" of 4.
  EXPECT_EQ(Sub->Values[3].Data, "abc");
  EXPECT_NE(Sub->FindSubKey("X]Y"), nullptr);
}

TEST(registry_parse, accepts_hand_edited_forms) {
  const std::string Text =
      "; comment\r\n"
      "   # indented comment\n"
      "\n"
      "  [hkey_current_user\\Software\\Brastovel\\Quorvane]  \r\n"
      "\"ComPort\"=reg_sz \"3\"\n"
      "\t\"BaudRate\"   =   1   hex: 31 39 32 30 30 00\n"
      "\"Raw\" = REG_SZ \"Configura\xE7\xE3o\"\n"
      "[HKEY_CURRENT_USER\\Software\\Brastovel\\Quorvane]\n"
      "\"Empty\" = REG_NONE hex:";
  RegStore::Key Root;
  std::string Error;
  ASSERT_TRUE(RegStore::ParseStore(Text, Root, Error)) << Error;
  // The key's header stands twice in the text, once with the root in lower case. Both must lead to
  // the same key, since values from either part are looked up here.
  RegStore::Key* k = Root.FindSubKey("Software")->FindSubKey("Brastovel")->FindSubKey("Quorvane");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->FindValue("ComPort")->Data, std::string("3", 2));
  // Type 1 is REG_SZ by number, and the spaced hex 31 39 32 30 30 00 spells 19200 with its
  // terminator, 6 bytes.
  EXPECT_EQ(k->FindValue("BaudRate")->Data, std::string("19200", 6));
  // High bytes typed straight into the file are taken as they are: 12 characters and the
  // terminator make 13.
  EXPECT_EQ(k->FindValue("Raw")->Data, std::string("Configura\xE7\xE3o", 13));
  EXPECT_EQ(k->FindValue("Empty")->Data, "");
}

TEST(registry_parse, rejects_damaged_text_with_its_line) {
  const std::string Key = "[HKEY_CURRENT_USER\\K]\n";
  std::string Deep = "[HKEY_CURRENT_USER";
  // Each name is valid by itself, so the 513 levels of nesting are the reason for the refusal.
  for (int i = 0; i < 513; ++i) Deep += "\\k";
  struct Case {
    std::string Text;
    const char* Line;
  } Cases[] = {
      {"garbage", "line 1"},
      {"\"v\" = REG_SZ \"x\"", "line 1"},
      {"[HKEY_LOCAL_MACHINE\\K]", "line 1"},
      {"[HKEY_CURRENT_USERS\\K]", "line 1"},
      {"[HKEY_CURRENT_USER\\a\\\\b]", "line 1"},
      {"[HKEY_CURRENT_USER\\K", "line 1"},
      {"[HKEY_CURRENT_USER\\a%5Cb]", "line 1"},
      {"[HKEY_CURRENT_USER\\" + std::string(256, 'n') + "]", "line 1"},
      {Deep + "]", "line 1"},
      {"\n\n" + Key + "\"v\" = REG_SZ \"bad %G1\"", "line 4"},
      {Key + "\"v\" = REG_SZ \"cut %4\"", "line 2"},
      {Key + "\"v%4\" = REG_SZ hex:", "line 2"},
      {Key + "\"v%00\" = REG_SZ hex:", "line 2"},
      {Key + "\"v\" = REG_SZ hex:123", "line 2"},
      {Key + "\"v\" = REG_SZ hex:12zz", "line 2"},
      {Key + "\"v\" = REG_WHAT hex:", "line 2"},
      {Key + "\"v\" = 4294967296 hex:", "line 2"},
      {Key + "\"v\" = -1 hex:", "line 2"},
      {Key + "\"v\" = REG_SZ", "line 2"},
      {Key + "\"v\" = REG_SZ 1234", "line 2"},
      {Key + "\"v\" = REG_SZ \"x\" trailing", "line 2"},
      {Key + "\"v\" REG_SZ \"x\"", "line 2"},
      {Key + "\"v = REG_SZ hex:", "line 2"},
      {Key + "\"v\" = REG_SZ hex:00\n\"V\" = REG_SZ hex:", "line 3"},
      {Key + std::string("\"v\" = REG_SZ \"a\0b\"", 18), "line 2"},
      {Key + "\"v\" = REG_SZ \"a\rb\"", "line 2"},
  };
  for (const Case& c : Cases) {
    // Cut short because some cases hold hundreds of characters that would swamp the failure
    // output.
    SCOPED_TRACE(c.Text.substr(0, 80));
    RegStore::Key Root;
    std::string Error;
    EXPECT_FALSE(RegStore::ParseStore(c.Text, Root, Error));
    EXPECT_EQ(Error.rfind(c.Line, 0), 0u) << Error;
    // A refused text must leave nothing in Root, even when the lines before the bad one were
    // valid, so callers never see half a store.
    EXPECT_TRUE(Root.SubKeys.empty() && Root.Values.empty());
  }
}

// The file is outside input: no mangling of a valid one may crash the reader.
TEST(registry_parse, survives_random_damage) {
  const std::string Valid =
      "[HKEY_CURRENT_USER\\Software\\Brastovel\\Quorvane]\n"
      "\"ComPort\" = REG_SZ \"1\"\n\"Mask\" = REG_BINARY hex:00FF\n\"%25x\" = 7 hex:6100620000\n";
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing round
  // comes back on the next run.
  std::mt19937 Random(1234);
  const char Alphabet[] = "[]\\\"%=:x0fF \n\t\0\xFFHKEY_CURRENT_USER";
  for (int Round = 0; Round < 5000; ++Round) {
    std::string Text = Valid;
    int Edits = 1 + static_cast<int>(Random() % 6);
    for (int e = 0; e < Edits; ++e) {
      std::size_t At = Random() % (Text.size() + 1);
      // The size less one leaves out only the literal's closing NUL; the NUL inside the alphabet
      // can still be picked.
      char c = Alphabet[Random() % (sizeof Alphabet - 1)];
      // At may equal the text's length. An insertion there appends, while erasing or overwriting
      // has no character to act on and is skipped.
      switch (Random() % 3) {
        case 0: Text.insert(At, 1, c); break;
        case 1: if (At < Text.size()) Text.erase(At, 1); break;
        default: if (At < Text.size()) Text[At] = c; break;
      }
    }
    RegStore::Key Root;
    std::string Error;
    if (RegStore::ParseStore(Text, Root, Error)) {
      RegStore::Key Again;
      // Damage may happen to give another valid text. Then the formatter's output must parse again
      // and come out the same the second time.
      ASSERT_TRUE(RegStore::ParseStore(RegStore::FormatStore(Root), Again, Error)) << Text;
      EXPECT_EQ(RegStore::FormatStore(Again), RegStore::FormatStore(Root));
    } else {
      EXPECT_FALSE(Error.empty());
    }
  }
}

TEST_F(registry_test, damaged_file_reads_empty_is_reported_once_and_kept_aside) {
  const std::string Damaged = "[HKEY_CURRENT_USER\\Software\\Brastovel\\Quorvane]\n\"ComPort\" = REG_SZ \"4";
  WriteFile(Home.StoreFile(), Damaged);
  NoticeCapture Notices;
  EXPECT_FALSE(KeyExists(Base));
  // The second read meets the same damage, but the notice must not be repeated.
  EXPECT_FALSE(KeyExists(Base));
  std::string Said = Notices.Take();
  EXPECT_NE(Said.find("registry file " + Home.StoreFile() + " is damaged (line 2: "), std::string::npos) << Said;
  EXPECT_EQ(Said.find("damaged"), Said.rfind("damaged (")) << "reported more than once: " << Said;
  // Reading leaves the damaged file where it is; only the next change moves it aside.
  EXPECT_EQ(ReadFile(Home.StoreFile()), Damaged);

  PutValue(Base, "BaudRate", REG_SZ, std::string("9600", 5));
  Said = Notices.Take();
  EXPECT_NE(Said.find("kept the damaged registry file as " + Home.StoreFile() + ".damaged\n"), std::string::npos)
      << Said;
  EXPECT_EQ(ReadFile(Home.StoreFile() + ".damaged"), Damaged);
  // The change started from an empty store, so ComPort from the damaged file is not carried over.
  EXPECT_EQ(Names(Base), std::vector<std::string>{"BaudRate"});

  // A second damaged file does not replace the first one kept.
  WriteFile(Home.StoreFile(), "junk");
  PutValue(Base, "BaudRate", REG_SZ, std::string("9600", 5));
  EXPECT_EQ(ReadFile(Home.StoreFile() + ".damaged"), Damaged);
  // The name .damaged is taken, so the next copy gets a number and both stay available.
  EXPECT_EQ(ReadFile(Home.StoreFile() + ".damaged-2"), "junk");
}

TEST_F(registry_test, oversized_file_counts_as_damaged) {
  // The text is one comment line, which would otherwise be valid. At MaxStoreSize + 3 bytes,
  // counting "# " and the newline, only its size can be the reason for the refusal.
  WriteFile(Home.StoreFile(), "# " + std::string(RegStore::MaxStoreSize, 'x') + "\n");
  NoticeCapture Notices;
  EXPECT_EQ(RegStore::ReadStore().State, RegStore::StoreState::Damaged);
  EXPECT_NE(Notices.Take().find("larger than"), std::string::npos);
}

TEST_F(registry_test, unreadable_store_is_never_replaced) {
  // A folder where the file should be: nothing can be read, so nothing may
  // be written over it either.
  std::filesystem::create_directories(Home.StoreFile());
  HKEY Key = 0;
  // The empty path names the root key itself, which needs no entry in the store. The error
  // therefore comes from reading the file, not from a missing key.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_READ, &Key), ERROR_CANTREAD);
  // A store that cannot be read must not pass for an empty one, because the following write would
  // replace contents nobody has seen.
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Key, nullptr),
            ERROR_CANTREAD);
  EXPECT_TRUE(std::filesystem::is_directory(Home.StoreFile()));
}

TEST_F(registry_test, unwritable_config_folder_reads_empty_and_refuses_changes) {
  // Root ignores permission bits, but not a regular file used as a folder.
  WriteFile(Home.Dir() + "/file", "");
  // The new config path runs through a regular file, so its folders cannot be created, whatever
  // user runs the test.
  setenv("XDG_CONFIG_HOME", (Home.Dir() + "/file/config").c_str(), 1);
  // For a reader a path that does not exist is just an empty store; only the change below reports
  // an error.
  EXPECT_FALSE(KeyExists(Base));
  HKEY Key = 0;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, Base.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Key, nullptr),
            ERROR_PATH_NOT_FOUND);
}

// Each failure on the way to the new file leaves the old one as it was and
// no temporary behind, gives the call a status that says what went wrong,
// and stops nothing afterwards.
TEST_F(registry_test, failed_system_calls_leave_the_file_as_it_was) {
  struct Case {
    const char* What;
    StoreCall Call;
    int Errno;
    LONG Status;
  };
  const Case Cases[] = {
      {"failed write", StoreCall::Write, EIO, ERROR_CANTWRITE},
      {"full disk", StoreCall::Write, ENOSPC, ERROR_DISK_FULL},
      {"failed flush", StoreCall::Fsync, EIO, ERROR_CANTWRITE},
      {"failed rename", StoreCall::Rename, EACCES, ERROR_ACCESS_DENIED},
      {"failed lock", StoreCall::Flock, ENOLCK, ERROR_CANTWRITE},
      {"no temporary file", StoreCall::MakeTemp, EDQUOT, ERROR_DISK_FULL},
  };
  PutValue(Base, "ComPort", REG_SZ, std::string("1", 2));
  const std::string Before = ReadFile(Home.StoreFile());
  const std::vector<std::string> Files = FolderEntries(Home.Dir() + "/quorvane");
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.What);
    InjectStoreFault(c.Call, 0, c.Errno);
    // The key exists already, so this merely opens it and has to succeed under every fault, the
    // failed lock included.
    HKEY Key = Create(Base);
    EXPECT_EQ(SetText(Key, "DataBits", "8"), c.Status);
    // The fault is still in force after the first failed call, so deleting must report the same
    // status as setting.
    EXPECT_EQ(RegDeleteValueA(Key, "ComPort"), c.Status);
    // No change needs no file, only the lock.
    EXPECT_EQ(SetText(Key, "ComPort", "1"), c.Call == StoreCall::Flock ? c.Status : ERROR_SUCCESS);
    RegCloseKey(Key);
    EXPECT_EQ(Names(Base), std::vector<std::string>{"ComPort"});
    EXPECT_EQ(ReadFile(Home.StoreFile()), Before);
    // The list was taken before the first fault, so a temporary left by any failed call would show
    // as a difference.
    EXPECT_EQ(FolderEntries(Home.Dir() + "/quorvane"), Files);
    ClearStoreFaults();
  }
  // With the faults cleared an ordinary write works again: no failed call has left a lock held or
  // the store unusable.
  PutValue(Base, "DataBits", REG_SZ, std::string("8", 2));
  EXPECT_EQ(Names(Base), (std::vector<std::string>{"ComPort", "DataBits"}));
}

// A disk that fills up part of the way through the new file: the short
// writes are carried on until the failure, which then undoes them all.
TEST_F(registry_test, disk_filling_up_mid_file_leaves_the_file_as_it_was) {
  PutValue(Base, "ComPort", REG_SZ, std::string("1", 2));
  const std::string Before = ReadFile(Home.StoreFile());
  // Static so that the lambda below can use it without a capture.
  static std::size_t Room;
  // The new text needs the old contents and a line for 64 characters more, so 8 spare bytes run
  // out before it is complete.
  Room = Before.size() + 8;  // less than the new text needs
  RegStoreSys().Write = [](int Fd, const void* Buffer, size_t Count) -> ssize_t {
    if (Room == 0) {
      errno = ENOSPC;
      return -1;
    }
    // Takes at most 16 bytes a call, so the writer has to continue after each short write. When
    // Room reaches 0, the next call fails as a full disk would.
    ssize_t n = write(Fd, Buffer, std::min<std::size_t>({Count, Room, 16}));
    if (n > 0) Room -= static_cast<std::size_t>(n);
    return n;
  };
  HKEY Key = Create(Base);
  EXPECT_EQ(SetText(Key, "Remark", std::string(64, 'x')), ERROR_DISK_FULL);
  RegCloseKey(Key);
  ClearStoreFaults();
  EXPECT_EQ(ReadFile(Home.StoreFile()), Before);
  EXPECT_EQ(FolderEntries(Home.Dir() + "/quorvane"), (std::vector<std::string>{"registry", "registry.lock"}));
}

// Runs Work in a child process and gives its exit status.
template <typename F>
pid_t Spawn(F Work) {
  pid_t Pid = fork();
  // The child leaves through _exit, so it neither runs on into the rest of the test nor destroys
  // the parent's fixture and test objects on its way out.
  if (Pid == 0) _exit(Work());
  return Pid;
}

// A child killed by a signal gives 128 plus the signal number, which cannot be mistaken for the
// codes 1 to 3 returned by the writers.
int Status(pid_t Pid) {
  int s = 0;
  waitpid(Pid, &s, 0);
  return WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
}

TEST_F(registry_test, two_processes_writing_at_once_lose_nothing) {
  RegCloseKey(Create(Base));
  // A pipe used as a starting signal. Nothing is ever written to it; the children wait in read
  // until all write ends are closed and then get end of file.
  int Gate[2];
  ASSERT_EQ(pipe(Gate), 0);
  auto Writer = [&](char Tag) {
    // Tag is copied because the outer call has returned by the time the work runs; the pipe is a
    // local of the test and outlives both.
    return [&, Tag] {
      // The child inherited this write end, and while it held it open its own read would never
      // reach end of file.
      close(Gate[1]);
      char c;
      if (read(Gate[0], &c, 1) != 0) return 3;  // wait for the gate to open
      HKEY Key = 0;
      if (RegOpenKeyExA(HKEY_CURRENT_USER, Base.c_str(), 0, KEY_ALL_ACCESS, &Key) != ERROR_SUCCESS) return 1;
      for (int i = 0; i < 150; ++i) {
        std::string Name = std::string(1, Tag) + std::to_string(i);
        // Both processes change the same file, so a change based on a stale copy would wipe out
        // the other's latest value. The count and contents checked below would reveal that.
        if (SetText(Key, Name.c_str(), std::to_string(i)) != ERROR_SUCCESS) return 2;
      }
      return 0;
    };
  };
  pid_t A = Spawn(Writer('A'));
  pid_t B = Spawn(Writer('B'));
  close(Gate[0]);
  // Closing the parent's write end opens the gate, once both children exist, so that their writes
  // overlap.
  close(Gate[1]);
  EXPECT_EQ(Status(A), 0);
  EXPECT_EQ(Status(B), 0);
  std::vector<std::string> Stored = Names(Base);
  // Two writers with 150 names each, A0 to A149 and B0 to B149.
  EXPECT_EQ(Stored.size(), 300u);
  for (char Tag : {'A', 'B'}) {
    for (int i = 0; i < 150; ++i) {
      std::string Name = std::string(1, Tag) + std::to_string(i);
      EXPECT_EQ(GetValue(Base, Name), (StoredValue{REG_SZ, std::to_string(i) + '\0'})) << Name;
    }
  }
}

}  // namespace

// A settings file made read-only to lock the settings stays as it is: the
// safe replacement would otherwise rename a new file over it. Saving then
// fails with the class library's text, and a second line (and a notice)
// says which file or folder and why, for each way a save can fail.
TEST(registry_ini, read_only_file_is_kept_and_failures_say_which_file_and_why) {
  struct Case {
    const char* Name;
    bool SectionStored;  // the section exists: setting a value fails
    bool ReadOnly;       // chmod 0444 on the file
    // StoreCall::Count means that no fault is injected.
    StoreCall Call;      // else a failure injected here
    int Errno;
    // The @ stands for the store's folder, which is known only once the case has its own home.
    std::string Why;  // after the store's folder
  } Cases[] = {
      {"read-only file", true, true, StoreCall::Count, 0, "The settings file @/registry is read-only."},
      {"read-only file, no section yet", false, true, StoreCall::Count, 0,
       "The settings file @/registry is read-only."},
      {"read-only folder", true, false, StoreCall::MakeTemp, EACCES, "The settings folder @ is read-only."},
      {"disk full", true, false, StoreCall::Write, ENOSPC, "The disk is full: @/registry cannot be written."},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ScopedConfigHome Home;
    const std::string Folder = Home.Dir() + "/quorvane";
    std::string Why = C.Why;
    Why.replace(Why.find('@'), 1, Folder);
    {
      // Constructed even when no section is stored: this alone has to create the file, because the
      // chmod below needs one.
      TRegIniFile Ini(Base);
      if (C.SectionStored) Ini.WriteInteger("Quorvane", "ComPort", 1);
    }
    const std::string Before = ReadFile(Home.StoreFile());
    if (C.ReadOnly) {
      ASSERT_EQ(chmod(Home.StoreFile().c_str(), 0444), 0);
    }
    if (C.Call != StoreCall::Count) InjectStoreFault(C.Call, 0, C.Errno);
    NoticeCapture Notices;
    std::string Message;
    try {
      TRegIniFile Ini(Base);
      // Writes 3 where 1 may be stored. Saving the same number again would need no new file and so
      // could not fail.
      Ini.WriteInteger("Quorvane", "ComPort", 3);
    } catch (const ERegistryException& E) {
      // Without an exception the message stays empty and the comparison below fails, so a save
      // that wrongly succeeds is noticed.
      Message = E.Message();
    }
    ClearStoreFaults();
    // With no section stored the save stops earlier, at creating the section's key, and never gets
    // to the value.
    const std::string First = C.SectionStored ? "Failed to set data for 'ComPort'" : "Failed to create key Quorvane";
    EXPECT_EQ(Message, First + "\n" + Why);
    EXPECT_EQ(Notices.Take(), Why + "\n");
    EXPECT_EQ(ReadFile(Home.StoreFile()), Before);
    struct stat St;
    ASSERT_EQ(stat(Home.StoreFile().c_str(), &St), 0);
    // The mode must survive as well: 0444 where the test set it, otherwise the 0600 the store
    // gives its file.
    EXPECT_EQ(St.st_mode & 0777, C.ReadOnly ? 0444u : 0600u);
  }
}
