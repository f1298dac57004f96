// The reader: the program's one worker thread. It opens the serial port on
// its first pass, gathers every run of waiting characters into a burst and
// types each burst with SendKeys.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/thread/thread.h"
#include "serial/port_settings.h"

class TWrkThread : public TThread {
 public:
  // Main thread: holds the reader while it copies the six values, then
  // resumes it (which starts a reader still suspended from creation). The
  // values are used only by the port's first open. Not from the reader.
  void SetParams(const TPortSettings& NewSettings);

 protected:
  void Execute() override { ReadLoop(); }
  ~TWrkThread() override;

 private:
  void ReadLoop();
  bool CharReady();
  char ReadChar();
  void OpenPort();
  void ClosePort();
  // After as_CharReady said no: tells the user when the device went away
  // or came back.
  void NoteDeviceState();
  // Whether the port waits for its device (not open yet, or gone).
  bool PortPending() const;

  TPortSettings Settings;
  std::int32_t PortHandle = 0;  // 0: no port open
  std::string ErrorText;        // Windows-1252; the last open failure
  // Raised by each SetParams, with Settings: tells the reader that settings
  // came while it showed an open failure or waited for its device.
  unsigned SettingsHanded = 0;
  unsigned SettingsUsed = 0;  // SettingsHanded as the port was opened
  std::string Device;         // the port's device, for notices
  bool DeviceOpen = false;    // as last told
  // PortHandle for other threads, to wake the reader's wait in serlib.
  std::atomic<std::int32_t> WakeHandle{0};

  friend void StopReaderThread();
  friend bool ReaderSetParamsOrRestart(const TPortSettings& Settings);
};

// The single reader, created by CreateReaderThread. It releases itself when
// it ends, and clears this pointer (under the lock the functions below
// take) as it does; other threads use those functions, not the pointer.
extern TWrkThread* ReaderThread;

// Start-up: creates the reader suspended, set to release itself when it ends.
void CreateReaderThread();

// SetParams on the reader; false, doing nothing, once it has ended.
bool ReaderSetParams(const TPortSettings& Settings);

// The dialog's hand-over: SetParams on the running reader; when the reader
// has ended on its own (its port did not open), a new reader started with
// Settings instead. A reader that waits for its port's device opens the
// port again with Settings at once. False, doing nothing, after the stop
// request or before any reader was created.
bool ReaderSetParamsOrRestart(const TPortSettings& Settings);

// Start-up from the desktop's autostart entry: a port whose device does not
// exist is waited for with one line on stderr instead of the box (every user
// of the machine gets the driver at login, not every one has a reader).
// Before the reader starts.
void SetReaderQuietWhenMissing(bool Quiet);

// Process end: leaves the port as the next program expects to find it (not
// in exclusive mode), without waiting for the reader.
void ReleaseReaderPort();

// Stop request: sets the reader's terminate flag and wakes it from a wait
// for the port (where the serial library offers that), so it ends at once;
// nothing waits for it; nothing when it has ended. No reader starts again.
void StopReaderThread();

// True once the reader has ended and released itself (or was never created).
bool ReaderThreadEnded();

// Waits up to TimeoutMs for the reader to end; true when it has.
bool WaitReaderThreadEnded(DWORD TimeoutMs);

// Calls the reader makes outside itself, other than serlib (serial/serlib_import.h).
// Tests point them at fakes; set them only while no reader runs.
struct TReaderCalls {
  bool (*SendKeys)(const char* Text, bool Wait);
  DWORD (*GetTickCount)();
};
extern TReaderCalls ReaderCalls;
void RestoreReaderCalls();
