// The main of the benchmarks that link a back end library: installs its
// table, then runs Google Benchmark.
#include <benchmark/benchmark.h>

#include "platform/backend/backend.h"

int main(int argc, char** argv) {
  InstallBackend(LinkedBackend());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
