/*
 * Applies the Injector entry of the settings table to an option value and to the stored value, and
 * reports which ways of typing the back end offers. Both checks use the same entry, so they accept
 * the same names.
 */
#include "app/injector_choice.h"

#include <vector>

#include "platform/backend/backend.h"
#include "platform/kernel/startup_backend.h"
#include "serial/scan_settings.h"

namespace {

const TSettingDef& InjectorSetting() {
  // The result is dereferenced unchecked, so the settings table must contain "Injector". The
  // lookup happens once, on first use.
  static const TSettingDef& Def = *FindSetting("Injector");
  return Def;
}

}  // namespace

std::optional<std::string> CheckInjectorChoice(const std::string& Value, std::string& Problem) {
  std::string Stored;
  if (!CheckSetting(InjectorSetting(), Value, Stored, Problem)) return std::nullopt;
  return Stored;
}

std::string LoadInjectorChoice(std::string* Problem) {
  const TSettingDef& Def = InjectorSetting();
  std::string Wrong;
  std::string Value = ReadSetting(Def, &Wrong);
  if (!Wrong.empty() && Problem)
    *Problem = "the stored " + std::string(Def.Name) + " setting: " + Wrong + "; using " + std::string(Def.Default);
  return Value;
}

int ListInjectors(std::FILE* Out, const PlatformStartOptions& Options) {
  std::vector<PlatformKeyInjector> All = Backend().KeyInjectors(Options, true);
  std::fprintf(Out, "Ways of typing keys (%s%s):\n", Options.Injector.c_str(),
               Options.Injector == InjectorDefault ? ": the first available, in this order" : " asked for");
  const PlatformKeyInjector* Used = nullptr;
  for (const PlatformKeyInjector& I : All) {
    // The first true flag wins: a chosen way shows as "used" although it is available too.
    const char* State = I.Chosen ? "used" : I.Available ? "available" : I.ForSession ? "unavailable" : "other session";
    std::fprintf(Out, "  %-17s %-13s %s\n", I.Name.c_str(), State, I.Description.c_str());
    if (!I.Available && !I.Why.empty()) std::fprintf(Out, "  %-17s %-13s (%s)\n", "", "", I.Why.c_str());
    // Points into All, which must not change before the summary below.
    if (I.Chosen) Used = &I;
  }
  if (Used) {
    std::fprintf(Out, "Keys would be typed through %s.\n", Used->Description.c_str());
    return 0;
  }
  std::fprintf(Out, "No way of typing keys would be used: the program would say why and exit.\n");
  return 1;
}
