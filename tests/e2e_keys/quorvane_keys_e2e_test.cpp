// The real program typing what arrives on its serial port: quorvane, linked
// with the desktop back end, reads COM1 (a pseudo-terminal through
// SERLIB_COM1) and types into quorvane-keyrec on a private Xvfb, under the
// US, French and German layouts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "tests/e2e_keys/keys_table.h"
#include "tests/x11_harness/x11_harness.h"

namespace {

using namespace keys_e2e;

// The program with default settings (COM1) in a fresh per-user store, its
// port a pseudo-terminal; ended when destroyed.
class Program {
 public:
  explicit Program(const PrivateXvfb& Server) {
    Home = std::filesystem::temp_directory_path() / ("quorvane-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(Home / "config");
    Pid = StartProcess(QUORVANE_PATH, {},
                       {{"DISPLAY", Server.Name()},
                        {"SERLIB_COM1", Port.SlaveName()},
                        {"HOME", Home.string()},
                        {"XDG_CONFIG_HOME", (Home / "config").string()}},
                       (Home / "quorvane.log").string());
  }
  ~Program() {
    StopProcess(Pid);
    std::error_code Ignored;
    std::filesystem::remove_all(Home, Ignored);
  }
  // What the device sends.
  void Send(const std::string& Bytes) { Port.Write(Bytes); }

 private:
  PseudoTerminal Port;
  std::filesystem::path Home;
  pid_t Pid = -1;
};

class program_end_to_end : public ::testing::TestWithParam<const char*> {};

TEST_P(program_end_to_end, TableOfTextsFromTheSerialPortTypesWhatAUserExpects) {
  PrivateXvfb Server;
  Server.SetLayout(GetParam());
  KeyRecorder Rec(Server, KEYREC_PATH);
  Program Quorvane(Server);
  // Each text and its end mark in one write, so that they arrive as one
  // burst and the mark is not split.
  ExpectTableTyped(Server, Rec, [&](const std::string& Text) { Quorvane.Send(Text + "{F12}"); });
}

INSTANTIATE_TEST_SUITE_P(layouts, program_end_to_end, ::testing::Values("us", "fr", "de"),
                         [](const auto& Info) { return std::string(Info.param); });

}  // namespace
