#include "app/injector_choice.h"

#include <cstdlib>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/kernel/startup_backend.h"
#include "platform/registry/reg_ini_file.h"

namespace {

// HKEY_CURRENT_USER\Software\Brastovel\Quorvane, where the port values are.
const char* const BaseKey = "Software\\Brastovel";
const char* const Section = "Quorvane";

}  // namespace

std::string CheckInjectorChoice(const std::string& Value) {
  std::string Names = InjectorDefault;
  for (const PlatformKeyInjector& I : Backend().KeyInjectors(PlatformStartOptions{}, false)) {
    if (Value == I.Name) return {};
    Names += ", " + I.Name;
  }
  if (Value == InjectorDefault) return {};
  return "\"" + Value + "\" is no way of typing keys; use one of: " + Names;
}

std::string LoadInjectorChoice(std::string* Problem) {
  TRegIniFile Ini(BaseKey);
  std::string Value = Ini.ReadString(Section, InjectorValueName, InjectorDefault);
  std::string Wrong = CheckInjectorChoice(Value);
  if (Wrong.empty()) return Value;
  if (Problem) *Problem = std::string("the stored ") + InjectorValueName + " setting: " + Wrong + "; using " + InjectorDefault;
  return InjectorDefault;
}

int ListInjectors(std::FILE* Out, const PlatformStartOptions& Options) {
  std::vector<PlatformKeyInjector> All = Backend().KeyInjectors(Options, true);
  std::fprintf(Out, "Ways of typing keys (%s%s):\n", Options.Injector.c_str(),
               Options.Injector == InjectorDefault ? ": the first available, in this order" : " asked for");
  const PlatformKeyInjector* Used = nullptr;
  for (const PlatformKeyInjector& I : All) {
    const char* State = I.Chosen ? "used" : I.Available ? "available" : I.ForSession ? "unavailable" : "other session";
    std::fprintf(Out, "  %-17s %-13s %s\n", I.Name.c_str(), State, I.Description.c_str());
    if (!I.Available && !I.Why.empty()) std::fprintf(Out, "  %-17s %-13s (%s)\n", "", "", I.Why.c_str());
    if (I.Chosen) Used = &I;
  }
  if (Used) {
    std::fprintf(Out, "Keys would be typed through %s.\n", Used->Description.c_str());
    return 0;
  }
  std::fprintf(Out, "No way of typing keys would be used: the program would say why and exit.\n");
  return 1;
}
