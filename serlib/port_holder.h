// Which other process has a device open: serlib refuses a port that another
// program reads already (it would take some of the bytes), and the program
// names that holder to the user from the same code.
#pragma once

#include <string>

// "name (pid N)" of a process other than this one that has Device (or the
// device node it leads to) open, among the processes this user may look
// into; empty when none is found.
std::string SerlibPortHolder(const std::string& Device);
