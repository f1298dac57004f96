// Points this process at a test's compositor for the life of the object: the
// injectors under test run in the test process itself.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ScopedEnv {
 public:
  // Env as for StartProcess: an empty value removes the variable.
  explicit ScopedEnv(const std::map<std::string, std::string>& Env) {
    for (const auto& [Name, Value] : Env) {
      bool Remove = Value.empty();
      const char* Old = std::getenv(Name.c_str());
      Saved.emplace_back(Name, Old ? std::optional<std::string>(Old) : std::nullopt);
      if (Remove) unsetenv(Name.c_str());
      else setenv(Name.c_str(), Value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [Name, Value] : Saved) {
      if (Value) setenv(Name.c_str(), Value->c_str(), 1);
      else unsetenv(Name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};
