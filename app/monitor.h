// quorvane --monitor: watches the serial port for setting up a reader. For
// each burst it prints one line on standard output: the time, the bytes in
// hexadecimal, the text as the settings decode it, and the keys the driver
// would type for it (on a US keyboard: "Shift+a", "Return", "Ctrl+c"), with
// refused chords, message boxes and dropped characters marked. It types
// nothing and needs no display. SIGINT or SIGTERM ends it with 0.
#pragma once

#include <cstdio>
#include <string>

#include "serial/scan_settings.h"

// Watches COM<ComPort> (0: the stored port) with the stored line settings.
// Returns the exit code: 1 when the settings, the serial library or the
// port cannot be had (saying which, and saying so when the driver holds
// the port).
int RunMonitor(int ComPort, std::FILE* Out);

// The line RunMonitor prints for a burst, after Time.
std::string MonitorLine(const std::string& Time, const std::string& Burst, const TScanSettings& Settings);
