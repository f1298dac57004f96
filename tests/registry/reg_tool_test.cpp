// quorvane-reg run as a user runs it, against a scoped store.
#include <filesystem>

#include "tests/registry/scoped_config_home.h"
#include "tests/support/process/process.h"

namespace {

// Runs the command-line registry tool as a child process and checks its exit code, its output and
// its effect on the store. Each call to Tool is a new process, so what one call sets can reach the
// next only through the store under the test's scoped config home. Some tests also look at the
// store from the test process with GetValue and KeyExists, which shows that the tool and the
// registry calls agree. The expected exit codes are 0 for success, 1 for a key or value not found
// and 2 for bad arguments.
struct ToolRun {
  int Exit = -1;
  std::string Out, Err;
};

// The tool's exit code (-1 when it hangs, and it is then ended) and its two
// output streams.
ToolRun Tool(std::vector<std::string> Args) {
  Args.insert(Args.begin(), QUORVANE_REG_TOOL);
  const std::string Dir = MakeTestDir();
  ProcessOptions Options;
  // With files instead of pipes nothing has to be drained while the tool runs, so long output
  // cannot block it.
  Options.StdoutPath = Dir + "/out";
  Options.StderrPath = Dir + "/err";
  const pid_t Pid = StartProcess(Args, Options);
  ToolRun r;
  const std::optional<int> Exit = WaitExit(Pid, std::chrono::seconds(30));
  // Stopped before the files are read and the folder removed, since a hung tool could still be
  // writing there.
  if (!Exit) StopProcess(Pid);
  r.Exit = Exit.value_or(-1);
  r.Out = ReadWholeFile(Dir + "/out");
  r.Err = ReadWholeFile(Dir + "/err");
  std::filesystem::remove_all(Dir);
  return r;
}

const std::string Key = "HKCU\\Software\\Brastovel\\Quorvane";

class reg_tool_test : public ::testing::Test {
 protected:
  ScopedConfigHome Home;
};

TEST_F(reg_tool_test, set_text_and_get_show_type_length_and_hex) {
  EXPECT_EQ(Tool({"set-text", Key, "BaudRate", "9600"}).Exit, 0);
  ToolRun r = Tool({"get", "HKEY_CURRENT_USER\\Software\\Brastovel\\Quorvane", "baudrate"});
  EXPECT_EQ(r.Exit, 0);
  // The length counts the terminator that set-text adds: 39 36 30 30 for the digits and 00 after
  // them make 5 bytes.
  EXPECT_EQ(r.Out, "REG_SZ 5 3936303000\n");
  EXPECT_EQ(GetValue("Software\\Brastovel\\Quorvane", "BaudRate"), (StoredValue{REG_SZ, std::string("9600", 5)}));

  // Unlike set-text, set adds no terminator, so empty hex stores a REG_SZ of length 0.
  EXPECT_EQ(Tool({"set", Key, "Empty", "REG_SZ", ""}).Exit, 0);
  EXPECT_EQ(Tool({"get", Key, "Empty"}).Out, "REG_SZ 0 \n");
  // Arguments are UTF-8; the store holds Windows-1252.
  EXPECT_EQ(Tool({"set-text", Key, "Nome", "a\xC3\xA7"}).Exit, 0);
  // The letter is C3 A7 in UTF-8 but the single byte E7 in the store, hence 61 E7 00 and length 3.
  EXPECT_EQ(Tool({"get", Key, "Nome"}).Out, "REG_SZ 3 61E700\n");
}

TEST_F(reg_tool_test, set_stores_exact_bytes_under_named_or_numbered_types) {
  struct Case {
    const char* Type;
    const char* Hex;
    // What get prints: a type number with a known name comes back as that name (7 as
    // REG_MULTI_SZ), others stay decimal, and hex is in upper case.
    const char* Shown;
  } Cases[] = {
      {"REG_DWORD", "80250000", "REG_DWORD 4 80250000"},
      {"reg_binary", "00ff00", "REG_BINARY 3 00FF00"},
      {"7", "6100620000", "REG_MULTI_SZ 5 6100620000"},
      {"4294967295", "", "4294967295 0 "},
      {"2", "2550415448250000", "REG_EXPAND_SZ 8 2550415448250000"},
  };
  // The cases share one value, so each also checks that a new type and length fully replace the
  // old ones.
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Type);
    ToolRun Set = Tool({"set", Key, "ComPort", c.Type, c.Hex});
    EXPECT_EQ(Set.Exit, 0) << Set.Err;
    EXPECT_EQ(Tool({"get", Key, "ComPort"}).Out, std::string(c.Shown) + "\n");
  }
}

TEST_F(reg_tool_test, list_and_delete) {
  Tool({"set-text", Key, "ComPort", "1"});
  Tool({"set", Key, "Mask", "REG_BINARY", "0001"});
  Tool({"set-text", Key + "\\Sub", "x", ""});
  // Only the values of the key itself are listed; the subkey shows up under keys alone.
  EXPECT_EQ(Tool({"list", Key}).Out, "ComPort REG_SZ 2 3100\nMask REG_BINARY 2 0001\n");
  EXPECT_EQ(Tool({"keys", Key}).Out, "Sub\n");

  EXPECT_EQ(Tool({"delete", Key, "mask"}).Exit, 0);
  EXPECT_EQ(Tool({"list", Key}).Out, "ComPort REG_SZ 2 3100\n");
  EXPECT_EQ(Tool({"delete", Key}).Exit, 0);  // with its subkey
  EXPECT_FALSE(KeyExists("Software\\Brastovel\\Quorvane"));
  EXPECT_TRUE(KeyExists("Software\\Brastovel"));
}

TEST_F(reg_tool_test, missing_key_or_value_exits_1_with_a_message) {
  Tool({"set-text", Key, "ComPort", "1"});
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"get", Key, "Parity"},
           {"get", Key + "\\Nope", "ComPort"},
           {"list", "HKCU\\Nope"},
           {"delete", Key, "Parity"},
           {"delete", "HKCU\\Nope"},
       }) {
    ToolRun r = Tool(Args);
    EXPECT_EQ(r.Exit, 1) << Args[0] << " " << Args[1];
    EXPECT_NE(r.Err.find("not found"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

TEST_F(reg_tool_test, bad_arguments_exit_2_with_usage) {
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {},
           {"frobnicate", Key},
           {"get", Key},
           {"get", Key, "a", "b"},
           {"set", Key, "ComPort", "REG_SZ"},
           {"get", "HKLM\\Software", "x"},
           {"get", "HKCUX\\Software", "x"},
           {"set", Key, "ComPort", "REG_SZ", "313"},
           {"set", Key, "ComPort", "REG_SZ", "zz"},
           {"set", Key, "ComPort", "REG_WHAT", "00"},
           {"set", Key, "ComPort", "-1", "00"},
           {"set", Key, "ComPort", "4294967296", "00"},
           {"delete", "HKCU"},
       }) {
    ToolRun r = Tool(Args);
    EXPECT_EQ(r.Exit, 2) << (Args.empty() ? "" : Args[0]);
    EXPECT_NE(r.Err.find("usage: quorvane-reg"), std::string::npos) << r.Err;
  }
  // Home is new for this test, so a store file could only come from one of the refused calls.
  // Arguments must be checked before anything is written.
  EXPECT_FALSE(std::filesystem::exists(Home.StoreFile()));
}

}  // namespace

// What a new user tries first: the version, and the settings before any
// were stored, which are the defaults and no failure.
TEST_F(reg_tool_test, version_and_settings_of_a_fresh_account) {
  for (const char* Option : {"--version", "-V"}) {
    ToolRun r = Tool({Option});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind("quorvane-reg ", 0), 0u) << r.Out;
  }
  // The second spelling differs in case and ends in a backslash, and must still be recognised as
  // the settings key.
  for (const std::string& Name : {Key, std::string("hkcu\\software\\brastovel\\quorvane\\")}) {
    ToolRun r = Tool({"show", Name});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out,
              "no settings stored yet (defaults: ComPort 1, BaudRate 9600, DataBits 8, StopBits 1, Parity 0, "
              "FlowControl 0)\n");
  }
  // Other keys, and a value asked for by name, are still not found.
  EXPECT_EQ(Tool({"show", "HKCU\\Nope"}).Exit, 1);
  EXPECT_EQ(Tool({"show", Key, "ComPort"}).Exit, 1);
  EXPECT_FALSE(std::filesystem::exists(Home.StoreFile()));
}
