// The serial library, reached by name at run time as the program would reach
// a DLL: libserlib.so and its four functions as_Open, as_Close, as_CharReady
// and as_GetChar.
#pragma once

#include <cstdint>

struct TSerlibFunctions {
  // Handle of the opened port, 0 when it was not opened.
  std::int32_t (*as_Open)(std::int32_t ComPort, std::int32_t BaudRate, std::int32_t DataBits,
                          std::int32_t StopBits, std::int32_t Parity, std::int32_t FlowControl);
  void (*as_Close)(std::int32_t Handle);
  // Only the low 8 bits count: 0 false, anything else true.
  std::uint8_t (*as_CharReady)(std::int32_t Handle);
  char (*as_GetChar)(std::int32_t Handle);
};

// The functions the reader calls; all null until LoadSerlib succeeds. Tests
// may point them at a scripted fake instead.
extern TSerlibFunctions Serlib;

// Optional fifth function, as_Interrupt: ends a wait of as_CharReady on
// Handle (now or the next one) with false. Null when the library has none;
// a wait then ends only when a character comes.
extern void (*SerlibInterrupt)(std::int32_t Handle);

// Loads the library FileName from the program's own folder, then from the
// lib folder beside it (the build and install layout: bin/ and lib/), then
// from the system's library path, and resolves the four functions into
// Serlib (as_Interrupt, when present, into SerlibInterrupt). Raises
// Exception with a message naming the library or the missing function;
// Serlib is left unchanged then. Loading again is harmless.
void LoadSerlib(const char* FileName = "libserlib.so");
