// LoadPortSettings and SavePortSettings through the real per-user store.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "platform/registry/reg_ini_file.h"
#include "serial/port_settings.h"
#include "tests/registry/scoped_config_home.h"

namespace {

// Loading may create the first of these keys, but the second only comes with a save, so the tests
// check the two apart.
const std::string Base = "Software\\Brastovel";
const std::string Section = "Software\\Brastovel\\Quorvane";
// Same order as AsList and FromList, so index i means one field throughout. It is also the order a
// save writes them in, which the failed-save and killed-writer tests rely on.
const char* const Fields[] = {"ComPort", "BaudRate", "DataBits", "StopBits", "Parity", "FlowControl"};

std::vector<std::int32_t> AsList(const TPortSettings& s) {
  return {s.ComPort, s.BaudRate, s.DataBits, s.StopBits, s.Parity, s.FlowControl};
}

// Needs at least six elements, since the indexing is unchecked. The values go in by position, so
// reordering the members of TPortSettings would silently mix up fields.
TPortSettings FromList(const std::vector<std::int32_t>& v) {
  return TPortSettings{v[0], v[1], v[2], v[3], v[4], v[5]};
}

const std::vector<std::int32_t> Defaults = {1, 9600, 8, 1, 0, 0};

class port_settings_test : public ::testing::Test {
 protected:
  // Every handle is closed, whichever way the operations end.
  void TearDown() override { EXPECT_EQ(RegStore::OpenHandleCount(), 0u); }

  // Each test gets its own fixture object and with it a new home, so no test reads values another
  // one stored.
  ScopedConfigHome Home;
};

TEST_F(port_settings_test, no_key_loads_defaults_creating_only_the_base_key) {
  EXPECT_EQ(AsList(LoadPortSettings()), Defaults);
  EXPECT_TRUE(KeyExists(Base));
  EXPECT_TRUE(Names(Base).empty());
  EXPECT_TRUE(Names(Base, true).empty());
  EXPECT_FALSE(KeyExists(Section));
}

TEST_F(port_settings_test, save_writes_six_counted_texts_and_nothing_else) {
  SavePortSettings(TPortSettings{});
  EXPECT_EQ(Names(Section), std::vector<std::string>(std::begin(Fields), std::end(Fields)));
  const char* Texts[] = {"1", "9600", "8", "1", "0", "0"};
  // Sizes in bytes with the closing NUL counted: "9600" is 4 characters plus 1, so 5.
  const DWORD Lengths[] = {2, 5, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    auto v = GetValue(Section, Fields[i]);
    ASSERT_TRUE(v) << Fields[i];
    EXPECT_EQ(*v, (StoredValue{REG_SZ, std::string(Texts[i]) + '\0'})) << Fields[i];
    EXPECT_EQ(v->Data.size(), Lengths[i]);
  }
  EXPECT_TRUE(Names(Base).empty());
  EXPECT_TRUE(Names(Section, true).empty());
}

TEST_F(port_settings_test, any_values_round_trip_unchanged) {
  // Many of these make no sense for a serial port. They must still come back as they were, because
  // neither saving nor loading checks ranges.
  const std::vector<std::vector<std::int32_t>> Cases = {
      {0, 19200, 7, 2, -1, -1},
      {INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX},
      {INT_MAX, INT_MIN, -1, 0, 4, 2},
      Defaults,
  };
  for (const auto& c : Cases) {
    SavePortSettings(FromList(c));
    EXPECT_EQ(AsList(LoadPortSettings()), c);
  }
  SavePortSettings(FromList({1, 9600, 8, 1, -1, 0}));
  // The count 3 takes in the literal's own NUL after the two characters of "-1"; likewise 12 is
  // the 11 characters of the smallest number plus its NUL.
  EXPECT_EQ(GetValue(Section, "Parity"), (StoredValue{REG_SZ, std::string("-1", 3)}));
  SavePortSettings(FromList({INT_MIN, 0, 0, 0, 0, 0}));
  EXPECT_EQ(GetValue(Section, "ComPort"), (StoredValue{REG_SZ, std::string("-2147483648", 12)}));
}

// A leading space or plus sign is accepted, but anything trailing makes the whole text invalid and
// gives the default. Hexadecimal may start with $, 0x or x: $4B00 is 4*4096 + 11*256 = 19200.
// Eight hex digits wrap to a negative number, while decimal 2147483648 is out of range and falls
// back to 9600.
TEST_F(port_settings_test, stored_text_converts_by_the_reading_rules) {
  struct Case {
    // Raw bytes, with explicit lengths to keep embedded NULs. Text ends at the first NUL, so the
    // five bytes 1, 2, NUL, 3, 4 read as 12. That literal is split in two because "\034" would be
    // a single octal escape.
    std::string Data;
    DWORD Type;
    std::int32_t BaudRate;
  } Cases[] = {
      {std::string(" 19200", 7), REG_SZ, 19200},
      {std::string("19200 ", 7), REG_SZ, 9600},
      {std::string("19200a", 7), REG_SZ, 9600},
      {std::string("$4B00", 6), REG_SZ, 19200},
      {std::string("0x4B00", 7), REG_SZ, 19200},
      {std::string("x4b00", 6), REG_SZ, 19200},
      {std::string("+19200", 7), REG_SZ, 19200},
      {std::string("$FFFFFFFF", 10), REG_SZ, -1},
      {"", REG_SZ, 9600},
      {std::string("\0", 1), REG_SZ, 9600},
      {std::string("-", 2), REG_SZ, 9600},
      {std::string("2147483648", 11), REG_SZ, 9600},
      {std::string("-2147483648", 12), REG_SZ, INT_MIN},
      {std::string("12\0" "34", 5), REG_SZ, 12},
      {"19200", REG_SZ, 19200},  // no NUL at all
      {std::string("4800", 5), REG_EXPAND_SZ, 4800},
      {std::string("%BAUD%", 7), REG_EXPAND_SZ, 9600},  // taken literally, not expanded
      {"", REG_DWORD, 9600},
      {"", REG_BINARY, 9600},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(testing::PrintToString(StoredValue{c.Type, c.Data}));
    PutValue(Section, "BaudRate", c.Type, c.Data);
    // A value other than the default 8, so a bad BaudRate that reset its neighbours would show.
    PutValue(Section, "DataBits", REG_EXPAND_SZ, std::string("7", 2));
    TPortSettings Loaded = LoadPortSettings();
    EXPECT_EQ(Loaded.BaudRate, c.BaudRate);
    // Each field stands alone: the others are unaffected.
    EXPECT_EQ(AsList(Loaded), (std::vector<std::int32_t>{1, c.BaudRate, 7, 1, 0, 0}));
  }
}

TEST_F(port_settings_test, data_of_another_type_raises_invalid_data_type) {
  struct Case {
    DWORD Type;
    std::string Data;
  } Cases[] = {
      {REG_DWORD, std::string("\x04\x00\x00\x00", 4)},
      {REG_BINARY, "1"},
      {REG_MULTI_SZ, std::string("4\0\0", 3)},
      {REG_NONE, std::string("4", 2)},
      {12345, std::string("4", 2)},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Type);
    // Some of this data would read well as a number, such as the binary "1"; the type alone must
    // cause the error.
    PutValue(Section, "ComPort", c.Type, c.Data);
    try {
      LoadPortSettings();
      ADD_FAILURE() << "no exception";
    } catch (const ERegistryException& e) {
      EXPECT_EQ(e.Message(), "Invalid data type for 'ComPort'");
    }
  }
  // Zero-length data of any type is an empty text: the default.
  PutValue(Section, "ComPort", REG_DWORD, "");
  EXPECT_EQ(LoadPortSettings().ComPort, 1);
}

// The error's own text; a second line says which file and why.
static std::string FirstLine(const std::string& Text) { return Text.substr(0, Text.find('\n')); }

TEST_F(port_settings_test, failed_save_keeps_the_values_written_before_it) {
  SavePortSettings(TPortSettings{});
  // Two more writes reach the file: ComPort and BaudRate.
  FailStoreWritesAfter(2);
  try {
    // All six differ from the values saved before, so the final load shows exactly where the save
    // stopped: 3 and 19200 are new, the other four old.
    SavePortSettings(FromList({3, 19200, 7, 2, 1, 2}));
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(FirstLine(e.Message()), "Failed to set data for 'DataBits'");
  }
  // Lifts the limit again, so that the load below runs on a working store.
  FailStoreWritesAfter(-1);
  EXPECT_EQ(AsList(LoadPortSettings()), (std::vector<std::int32_t>{3, 19200, 8, 1, 0, 0}));
}

TEST_F(port_settings_test, section_that_cannot_be_created_raises_failed_to_create_key) {
  auto ExpectCreateFailure = [] {
    try {
      SavePortSettings(TPortSettings{});
      ADD_FAILURE() << "no exception";
    } catch (const ERegistryException& e) {
      EXPECT_EQ(FirstLine(e.Message()), "Failed to create key Quorvane");
    }
  };
  // Base key there, section refused.
  LoadPortSettings();
  // With the base key already made by the load, the first refused write is the creation of the
  // section.
  FailStoreWritesAfter(0);
  ExpectCreateFailure();
  FailStoreWritesAfter(-1);
  EXPECT_FALSE(KeyExists(Section));

  // No folder can be made for the store: loading gives the defaults, saving
  // the same error.
  std::ofstream(Home.Dir() + "/file") << "";
  // A regular file stands where a parent folder is needed, so creating the path below it must
  // fail.
  setenv("XDG_CONFIG_HOME", (Home.Dir() + "/file/config").c_str(), 1);
  EXPECT_EQ(AsList(LoadPortSettings()), Defaults);
  ExpectCreateFailure();
}

TEST_F(port_settings_test, damaged_store_loads_defaults_and_is_kept_on_save) {
  std::filesystem::create_directories(Home.Dir() + "/quorvane");
  // The ComPort line is well formed, yet loading must give 1 and not 4: one bad line discards the
  // whole store instead of salvaging the rest.
  const std::string Damaged = "[HKEY_CURRENT_USER\\Software\\Brastovel\\Quorvane]\n\"ComPort\" = REG_SZ \"4\"\n\x01\n";
  std::ofstream(Home.StoreFile(), std::ios::binary) << Damaged;
  // Has to exist before the load, which is what reports the damage.
  NoticeCapture Notices;
  EXPECT_EQ(AsList(LoadPortSettings()), Defaults);
  std::string Said = Notices.Take();
  EXPECT_NE(Said.find("is damaged"), std::string::npos) << Said;
  // Loading made the base key: that first change kept the damaged file.
  std::ifstream Kept(Home.StoreFile() + ".damaged", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Kept), {}), Damaged);
  SavePortSettings(FromList({2, 4800, 7, 2, 2, 1}));
  EXPECT_EQ(AsList(LoadPortSettings()), (std::vector<std::int32_t>{2, 4800, 7, 2, 2, 1}));
}

// A writer killed at any moment leaves a file that loads, holding a prefix
// of its last save: fields are written one at a time, in order.
TEST_F(port_settings_test, writer_killed_mid_save_leaves_a_loadable_file) {
  for (int Round = 0; Round < 20; ++Round) {
    SCOPED_TRACE(Round);
    int Progress[2];
    ASSERT_EQ(pipe(Progress), 0);
    pid_t Pid = fork();
    if (Pid == 0) {
      close(Progress[0]);
      for (std::int32_t i = 1;; ++i) {
        // One number in all six fields marks which save each field came from.
        SavePortSettings(TPortSettings{i, i, i, i, i, i});
        // Sent only after a save has returned, so each byte the parent reads stands for one
        // completed save.
        if (write(Progress[1], "s", 1) != 1) _exit(1);
      }
    }
    // Without this the parent's own write end would keep the pipe open, and a read would hang
    // instead of failing if the child ended early.
    close(Progress[1]);
    // Let a varying number of saves complete, then kill during the next.
    char c;
    for (int Saves = 0; Saves < 1 + Round % 7; ++Saves) ASSERT_EQ(read(Progress[0], &c, 1), 1);
    // Shifts the moment of the kill from round to round; the empty volatile asm keeps the compiler
    // from removing the loop.
    for (int Spin = 0; Spin < Round * 2000; ++Spin) asm volatile("");
    kill(Pid, SIGKILL);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    close(Progress[0]);
    ASSERT_TRUE(WIFSIGNALED(Status));

    EXPECT_EQ(RegStore::ReadStore().State, RegStore::StoreState::Loaded);
    std::vector<std::int32_t> v = AsList(LoadPortSettings());
    EXPECT_GE(v[0], 1);
    // A kill after three fields of save 5 leaves 5, 5, 5, 4, 4, 4: each field is from the last
    // save or the one before, and the numbers never rise along the list.
    for (int i = 1; i < 6; ++i) {
      EXPECT_TRUE(v[i] == v[0] || v[i] == v[0] - 1) << i << ": " << v[i] << " after " << v[0];
      EXPECT_LE(v[i], v[i - 1]);
    }
  }
}

}  // namespace
