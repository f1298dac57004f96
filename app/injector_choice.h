// How keys are typed, as the user chooses it: the --injector option, or the
// "Injector" value (REG_SZ) beside the port settings, "auto" when neither.
#pragma once

#include <cstdio>
#include <string>

struct PlatformStartOptions;

// The setting's name and default, as stored.
inline constexpr const char* InjectorValueName = "Injector";
inline constexpr const char* InjectorDefault = "auto";

// Empty when Value is "auto" or the name of one of the back end's ways of
// typing; otherwise what is wrong with it, naming the valid values.
std::string CheckInjectorChoice(const std::string& Value);

// The stored choice, read as the port values are: missing, it is "auto";
// not valid, it is "auto" too, and Problem says why (for a notice).
std::string LoadInjectorChoice(std::string* Problem);

// Which ways of typing this session offers, which Options would use, and
// why each that is not available is not. The exit code: 0 when one would
// be used, 1 when none.
int ListInjectors(std::FILE* Out, const PlatformStartOptions& Options);
