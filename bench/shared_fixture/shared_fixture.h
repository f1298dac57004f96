// One session per benchmark program, set up by the first benchmark that
// needs it: starting a display, a tray and the driver takes seconds.
#pragma once

#include <benchmark/benchmark.h>

#include <exception>
#include <memory>
#include <string>

// The program's one Fixture, made on first use; null (and the benchmark
// marked skipped, with What and the reason) when it could not be set up,
// which is not tried again.
template <class Fixture>
Fixture* SharedFixture(benchmark::State& State, const char* What) {
  static std::unique_ptr<Fixture> Made;
  static std::string Error;
  if (!Made && Error.empty()) {
    try {
      Made = std::make_unique<Fixture>();
    } catch (const std::exception& E) {
      Error = E.what();
    }
  }
  if (!Made) State.SkipWithError(("cannot set up the " + std::string(What) + ": " + Error).c_str());
  return Made.get();
}
