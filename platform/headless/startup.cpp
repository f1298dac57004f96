// The headless back end needs no set-up.
#include "platform/kernel/startup_backend.h"

bool PlatformStartUp(std::string&, const PlatformStartOptions&) { return true; }

bool PlatformDisplayUp() { return false; }

// The recorder is the headless back end's only way of typing.
std::vector<PlatformKeyInjector> PlatformKeyInjectors(const PlatformStartOptions& Options, bool Probe) {
  PlatformKeyInjector Recorder;
  Recorder.Name = "recorder";
  Recorder.Description = "the headless back end's recorder";
  Recorder.ForSession = true;
  if (Probe) {
    Recorder.Available = true;
    Recorder.Chosen = Options.Injector == "auto" || Options.Injector == Recorder.Name;
  }
  return {Recorder};
}
