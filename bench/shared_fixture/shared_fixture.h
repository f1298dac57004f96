// What the end-to-end benchmarks share: one session per benchmark program,
// set up by the first benchmark that needs it (starting a display, a tray
// and the driver takes seconds), and the text every typist is timed on.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <random>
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

inline double Seconds(std::chrono::steady_clock::duration D) { return std::chrono::duration<double>(D).count(); }

// Plain text that the driver and its peers (xdotool, wtype) type the same
// way on a US layout: no key-sequence syntax, nothing the layout lacks. The
// same text for a given length in every run.
inline std::string PlainText(std::size_t Length) {
  const std::string Alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-/";
  std::mt19937 Random(20261215);
  std::string Out;
  for (std::size_t i = 0; i < Length; ++i) Out += Alphabet[Random() % Alphabet.size()];
  return Out;
}
