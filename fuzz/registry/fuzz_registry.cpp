// Feeds arbitrary bytes to the registry file parser. Whatever it accepts
// must write back to a text that parses to the same tree, and that text must
// be stable (writing the second tree gives it again). A rejected text must
// leave the tree empty.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/registry_format.h"

namespace {

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "fuzz_registry: %s\n", What);
  std::abort();
}

bool SameTree(const RegStore::Key& A, const RegStore::Key& B) {
  if (A.Name != B.Name || A.Values.size() != B.Values.size() || A.SubKeys.size() != B.SubKeys.size()) return false;
  for (std::size_t i = 0; i < A.Values.size(); ++i) {
    const auto& x = A.Values[i];
    const auto& y = B.Values[i];
    if (x.Name != y.Name || x.Type != y.Type || x.Data != y.Data) return false;
  }
  for (auto a = A.SubKeys.begin(), b = B.SubKeys.begin(); a != A.SubKeys.end(); ++a, ++b) {
    if (a->first != b->first || a->first != RegStore::FoldName(a->second->Name)) return false;
    if (!SameTree(*a->second, *b->second)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string Text(reinterpret_cast<const char*>(Data), Size);
  RegStore::Key First;
  std::string Error;
  if (!RegStore::ParseStore(Text, First, Error)) {
    if (Error.empty()) Fail("rejected without a reason");
    if (!First.Values.empty() || !First.SubKeys.empty()) Fail("a rejected text left keys or values behind");
    return 0;
  }
  std::string Written = RegStore::FormatStore(First);
  RegStore::Key Second;
  if (!RegStore::ParseStore(Written, Second, Error)) {
    std::fprintf(stderr, "%s\n--- written:\n%s\n", Error.c_str(), Written.c_str());
    Fail("what was written does not parse");
  }
  if (!SameTree(First, Second)) Fail("the tree read back differs");
  if (RegStore::FormatStore(Second) != Written) Fail("writing the tree read back gives another text");
  return 0;
}
