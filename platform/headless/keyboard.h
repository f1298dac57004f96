// Headless keyboard: every injected key event is recorded in call order with
// the thread that sent it; characters map through a fixed US layout; the
// live state of Shift, Ctrl, Alt and the mouse buttons, and the toggles a
// thread's key-state table starts with, are set by tests. Safe from any
// thread.
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "platform/types/wintypes.h"

struct HeadlessKeyEvent {
  BYTE Vk;
  BYTE Scan;
  DWORD Flags;
  std::thread::id Thread;
};

std::vector<HeadlessKeyEvent> HeadlessKeyEvents();
void ClearHeadlessKeyEvents();

// Called after each event has been recorded, on the injecting thread and
// outside the recorder's lock; an empty handler removes it.
using HeadlessKeyEventHandler = std::function<void(const HeadlessKeyEvent&)>;
void SetHeadlessKeyEventHandler(HeadlessKeyEventHandler Handler);

// Live down state of VK_SHIFT, VK_CONTROL, VK_MENU, VK_LBUTTON, VK_RBUTTON or
// VK_MBUTTON (their left/right variants follow the same flag). Other keys
// are ignored here: GetKeyState answers them from the thread's table.
void SetHeadlessKeyDown(BYTE Vk, bool Down);

// Toggle bit that key-state tables created from now on start with for Vk
// (VK_NUMLOCK, VK_CAPITAL, VK_SCROLL, ...).
void SetHeadlessInitialToggle(BYTE Vk, bool On);

// Back to the start: no events, no handler, nothing down or toggled.
void ResetHeadlessKeyboard();
