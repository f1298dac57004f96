/*
 * Finds the serial library, resolves its functions and publishes them in the Serlib table the
 * reader calls through. Folders relative to the program are tried first, then the system's own
 * search. A missing library or required function raises an exception and leaves Serlib as it was.
 */
#include "serial/serlib_import.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "platform/runtime/runtime.h"

TSerlibFunctions Serlib = {};

void LoadSerlib(const char* FileName) {
  std::string Name = FileName ? FileName : "";
  void* Library = nullptr;
  std::string Folder = ProgramFolder();
  // A name with a slash is a path of its own; dlopen searches only for bare names.
  if (!Folder.empty() && Name.find('/') == std::string::npos) {
#ifdef QUORVANE_SERLIB_DIR
    const std::string Private = Folder + QUORVANE_SERLIB_DIR "/" + Name;
#else
    const std::string Private = Folder + Name;
#endif
    // The first candidate that exists and also loads wins; one that is there but fails to load
    // passes the turn to the next.
    for (const std::string& Candidate : {Folder + Name, Private, Folder + "../lib/" + Name})
      if (access(Candidate.c_str(), F_OK) == 0 && (Library = dlopen(Candidate.c_str(), RTLD_NOW | RTLD_LOCAL)))
        break;
  }
  if (!Library) Library = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Library) {
    const char* Detail = dlerror();
    throw Exception("Biblioteca serial " + Name + " n\xE3o encontrada" +
                    (Detail ? std::string(" (") + Detail + ")" : std::string()));
  }
  TSerlibFunctions Found;
  // For the functions the driver cannot do without: a missing one closes the library before
  // raising.
  auto Resolve = [&](const char* Function) {
    void* Address = dlsym(Library, Function);
    if (!Address) {
      dlclose(Library);
      throw Exception("Fun\xE7\xE3o " + std::string(Function) + " n\xE3o encontrada em " + Name);
    }
    return Address;
  };
  Found.as_Open = reinterpret_cast<decltype(Found.as_Open)>(Resolve("as_Open"));
  Found.as_Close = reinterpret_cast<decltype(Found.as_Close)>(Resolve("as_Close"));
  Found.as_CharReady = reinterpret_cast<decltype(Found.as_CharReady)>(Resolve("as_CharReady"));
  Found.as_GetChar = reinterpret_cast<decltype(Found.as_GetChar)>(Resolve("as_GetChar"));
  // From here on null is accepted: a library may lack these, so callers test the pointer before
  // use.
  Found.as_OpenError = reinterpret_cast<decltype(Found.as_OpenError)>(dlsym(Library, "as_OpenError"));
  Found.as_Interrupt = reinterpret_cast<decltype(Found.as_Interrupt)>(dlsym(Library, "as_Interrupt"));
  Found.as_OpenPending = reinterpret_cast<decltype(Found.as_OpenPending)>(dlsym(Library, "as_OpenPending"));
  Found.as_PortState = reinterpret_cast<decltype(Found.as_PortState)>(dlsym(Library, "as_PortState"));
  Found.as_Release = reinterpret_cast<decltype(Found.as_Release)>(dlsym(Library, "as_Release"));
  // Copied whole after the last lookup, so a failed load never leaves a half-filled table. The
  // library stays open, as these pointers lead into it.
  Serlib = Found;
}

// Asks the loader which file holds as_Open, which shows the candidate that was taken; empty before
// a load.
std::string LoadedSerlibPath() {
  Dl_info Info;
  if (!Serlib.as_Open || !dladdr(reinterpret_cast<void*>(Serlib.as_Open), &Info) || !Info.dli_fname) return {};
  return Info.dli_fname;
}
