// What a back end supplies for message boxes. Text and caption are
// Windows-1252; the call returns once the box has been answered.
#pragma once

#include <string>

#include "platform/types/wintypes.h"

int BackendMessageBox(HWND Owner, const std::string& Text, const std::string& Caption, UINT Type);
