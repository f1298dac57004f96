// How keys are typed, as the user chooses it: the --injector option, or the
// "Injector" value (REG_SZ) beside the port settings, "auto" when neither.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

struct PlatformStartOptions;

// The setting's default.
inline constexpr const char* InjectorDefault = "auto";

// Value's spelling as stored when it is "auto" or the name of one of the
// back end's ways of typing, in any case; otherwise nullopt, and Problem
// says what is wrong, naming the valid values. The Injector setting's own
// check, so that --injector, --set and the stored value agree.
std::optional<std::string> CheckInjectorChoice(const std::string& Value, std::string& Problem);

// The stored choice, read as the other settings are: missing, it is "auto";
// not valid, it is "auto" too, and Problem says why (for a notice).
std::string LoadInjectorChoice(std::string* Problem);

// Which ways of typing this session offers, which Options would use, and
// why each that is not available is not. The exit code: 0 when one would
// be used, 1 when none.
int ListInjectors(std::FILE* Out, const PlatformStartOptions& Options);
