// Why the serial port could not be opened, told to the user as a second line
// under the open-failure text: the device and the reason, with what to do
// about it where there is something to do.
#pragma once

#include <string>

// Built from the serial library's report of the calling thread's last
// failed open (so it is called on the reader, right after as_Open); empty
// when the library does not report reasons. Windows-1252, no line break.
std::string PortFailureDetail();

// The line for a SERLIB_OPEN_* code; the parts that only a live system can
// tell (Holder: "name (pid N)" of the process holding the device, or empty;
// Group: the group that may open it) are given, so each case can be checked.
std::string PortFailureText(int Code, const std::string& Device, int SystemError, const std::string& Holder,
                            const std::string& Group);

// "name (pid N)" of another process that has Device open, where this user
// may look; empty when none is found.
std::string PortHolder(const std::string& Device);
