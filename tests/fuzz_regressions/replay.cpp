// Runs one fuzz target's entry point on every file of its corpus folders.
// A target reports a fault by aborting, so the file being run is named on
// standard error first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* Argc, char*** Argv);

namespace {

std::vector<std::filesystem::path> InputFiles() {
  std::vector<std::filesystem::path> Files;
  std::stringstream Dirs(REPLAY_DIRS);
  for (std::string Dir; std::getline(Dirs, Dir, ':');) {
    if (!std::filesystem::is_directory(Dir)) continue;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir)) {
      if (Entry.is_regular_file()) Files.push_back(Entry.path());
    }
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

TEST(REPLAY_SUITE, every_kept_input_passes_the_checks) {
  if (LLVMFuzzerInitialize) {
    int Argc = 0;
    char** Argv = nullptr;
    LLVMFuzzerInitialize(&Argc, &Argv);
  }
  auto Files = InputFiles();
  ASSERT_FALSE(Files.empty()) << "no inputs under " << REPLAY_DIRS;
  for (const auto& File : Files) {
    std::fprintf(stderr, "replaying %s\n", File.c_str());
    std::ifstream In(File, std::ios::binary);
    std::vector<char> Bytes{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    // The exact size on the heap, as libFuzzer gives it, so an over-read is seen.
    std::unique_ptr<std::uint8_t[]> Data(new std::uint8_t[Bytes.size()]);
    if (!Bytes.empty()) std::memcpy(Data.get(), Bytes.data(), Bytes.size());
    LLVMFuzzerTestOneInput(Data.get(), Bytes.size());
  }
}

}  // namespace
