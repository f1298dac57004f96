// The six serial line settings and their per-user storage under
// HKEY_CURRENT_USER\Software\Brastovel\Quorvane\Port.
#pragma once

#include <cstdint>

// Copied by value; never range-checked.
struct TPortSettings { std::int32_t ComPort = 1, BaudRate = 9600, DataBits = 8, StopBits = 1, Parity = 0, FlowControl = 0; };

// Reads the stored settings; each value that is missing or does not convert
// keeps its default. Raises ERegistryException when a value is stored with
// a type that is not text.
TPortSettings LoadPortSettings();

// Stores the six settings as text, one value at a time. Raises
// ERegistryException when the key cannot be created or a value not written.
void SavePortSettings(TPortSettings Settings);
