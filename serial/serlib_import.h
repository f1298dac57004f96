// The serial library, reached by name at run time as the program would reach
// a DLL: libserlib.so and its four functions as_Open, as_Close, as_CharReady
// and as_GetChar, and the optional as_OpenError, as_Interrupt,
// as_OpenPending, as_PortState and as_Release.
#pragma once

#include <cstdint>
#include <string>

struct TSerlibFunctions {
  // Handle of the opened port, 0 when it was not opened.
  std::int32_t (*as_Open)(std::int32_t ComPort, std::int32_t BaudRate, std::int32_t DataBits,
                          std::int32_t StopBits, std::int32_t Parity, std::int32_t FlowControl);
  void (*as_Close)(std::int32_t Handle);
  // Only the low 8 bits count: 0 false, anything else true.
  std::uint8_t (*as_CharReady)(std::int32_t Handle);
  char (*as_GetChar)(std::int32_t Handle);
  // Optional (null when the library lacks it): why the calling thread's
  // last as_Open failed, a SERLIB_OPEN_* code of serlib/serlib.h, with the
  // device it tried and the system's error number.
  std::int32_t (*as_OpenError)(char* Device, std::int32_t DeviceSize, std::int32_t* SystemError) = nullptr;
  // Optional: ends a wait of as_CharReady on Handle (now or the next one)
  // with false. Without it a wait ends only when a character comes.
  void (*as_Interrupt)(std::int32_t Handle) = nullptr;
  // Optional: as as_Open, but a missing device, or one this user may not
  // open, gives a handle whose device is opened once it can be.
  std::int32_t (*as_OpenPending)(std::int32_t ComPort, std::int32_t BaudRate, std::int32_t DataBits,
                                 std::int32_t StopBits, std::int32_t Parity, std::int32_t FlowControl) = nullptr;
  // Optional: SERLIB_OPEN_OK while Handle's device is open, else why not.
  std::int32_t (*as_PortState)(std::int32_t Handle, std::int32_t* SystemError) = nullptr;
  // Optional: at process end, leaves open devices out of exclusive mode.
  void (*as_Release)() = nullptr;
};

// The functions the reader calls; all null until LoadSerlib succeeds. Tests
// may point them at a scripted fake instead.
extern TSerlibFunctions Serlib;

// Loads the library FileName from the program's own folder, then from the
// program's private library folder (QUORVANE_SERLIB_DIR, relative to the
// program's folder, where an install puts it), then from the lib folder
// beside it (the build layout: bin/ and lib/), then from the system's
// library path, and resolves the functions into Serlib, the optional ones
// null when the library lacks them. Raises Exception with a message
// naming the library or the missing function; Serlib is left unchanged
// then. Loading again is harmless.
void LoadSerlib(const char* FileName = "libserlib.so");

// The file the loaded library came from; empty before LoadSerlib succeeds.
std::string LoadedSerlibPath();
