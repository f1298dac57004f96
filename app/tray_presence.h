// The tray presence of the program: built by the main block before the
// message loop and released after it.
#pragma once

// Builds the tray icon with its menu. Runs on the main thread before the loop.
void TraySetUp();

// Frees what TraySetUp built. Runs on the main thread after the loop, also
// when the loop was left by a failure.
void TrayTearDown();
