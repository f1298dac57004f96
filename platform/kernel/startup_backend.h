// What a back end must have in place before the program's units start: for
// a desktop back end, the connection to the display and the GUI thread.
#pragma once

#include <string>

// Called once by main on the main thread, before anything else of the
// platform. True when the back end is ready; false, with a reason fit for
// the user (UTF-8) in Error, when the program cannot run here.
bool PlatformStartUp(std::string& Error);
