// Headless message boxes: each call is recorded and answered by the test's
// handler (IDOK when none is set). Safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/types/wintypes.h"

struct HeadlessMessageBox {
  HWND Owner;
  std::string Text;
  std::string Caption;
  UINT Type;
};

using HeadlessMessageBoxHandler = std::function<int(const HeadlessMessageBox&)>;

// Replaces the answering handler; an empty one answers IDOK.
void SetHeadlessMessageBoxHandler(HeadlessMessageBoxHandler Handler);
std::vector<HeadlessMessageBox> HeadlessMessageBoxes();
void ClearHeadlessMessageBoxes();
