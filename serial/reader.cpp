#include "serial/reader.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "keys/keysend.h"
#include "platform/msgbox/msgbox.h"
#include "platform/runtime/runtime.h"
#include "serial/port_failure.h"
#include "serial/scan.h"
#include "serial/serlib_import.h"

TWrkThread* ReaderThread = nullptr;
TReaderCalls ReaderCalls = {SendKeys, GetTickCount};

void RestoreReaderCalls() { ReaderCalls = {SendKeys, GetTickCount}; }

namespace {

// How long ReadChar waits for a character that was reported ready.
constexpr DWORD ReadCharTimeoutMs = 10000;

struct TReaderLock {
  std::mutex Lock;  // guards ReaderThread and the flags below
  std::condition_variable Ended;
  bool Created = false;        // a reader was made at start-up
  bool StopRequested = false;  // the program is ending: no reader starts again
};
// Never destroyed: the reader may still be ending while the process exits.
TReaderLock& Guard() {
  static auto* G = new TReaderLock;
  return *G;
}

}  // namespace

TWrkThread::~TWrkThread() {
  // Runs on the reader's own thread as it releases itself. Whoever holds the
  // lock inside ReaderSetParams or StopReaderThread finishes first, so they
  // never reach a released object.
  std::lock_guard G(Guard().Lock);
  if (ReaderThread == this) ReaderThread = nullptr;
  Guard().Ended.notify_all();
}

void TWrkThread::SetParams(const TPortSettings& NewSettings) {
  if (!Suspended()) Suspend();
  // The reader is now held at the head of a pass or inside serlib, SendKeys
  // or a message box, which it cannot leave before the resume: nothing of
  // its own runs. Only the copy here.
  Settings = NewSettings;
  ++SettingsHanded;
  Resume();
}

void TWrkThread::ReadLoop() {
  while (!Terminated()) {
    SafePoint();
    if (CharReady()) {
      std::string Burst;
      while (CharReady()) Burst += ReadChar();
      try {
        // SendKeys may wait on the GUI thread (message boxes), which may
        // itself be handing settings over.
        TAway Away(*this);
        // Settings changed since the last burst (quorvane --set) apply now.
        if (const TScanSettings Scan = CurrentScanSettings(); !Scan.IsDefault()) {
          TypeScan(Burst, Scan);
        } else {
          // A NUL in the burst ends the text there.
          ReaderCalls.SendKeys(Burst.c_str(), false);
        }
      } catch (const Exception&) {
        // A braced count that is not a number, which port data can contain:
        // the rest of this burst is dropped, one bad scan does not end the
        // driver.
      }
    }
    Sleep(0);
  }
}

bool TWrkThread::CharReady() {
  if (PortHandle == 0) {
    OpenPort();
    // A stop request that came before the handle was published could not
    // wake serlib: it is seen here instead of after a wait for the port.
    if (Terminated()) return false;
  }
  // serlib waits here for the first character of a burst for as long as it
  // takes.
  TAway Away(*this);
  return (Serlib.as_CharReady(PortHandle) & 0xFF) != 0;
}

char TWrkThread::ReadChar() {
  const DWORD Start = ReaderCalls.GetTickCount();
  // Unsigned difference: a wrap of the tick counter does not matter.
  while (DWORD(ReaderCalls.GetTickCount() - Start) < ReadCharTimeoutMs && !CharReady()) {
  }
  return CharReady() ? Serlib.as_GetChar(PortHandle) : '\0';
}

void TWrkThread::OpenPort() {
  ClosePort();
  for (;;) {
    PortHandle = Serlib.as_Open ? Serlib.as_Open(Settings.ComPort, Settings.BaudRate, Settings.DataBits,
                                                 Settings.StopBits, Settings.Parity, Settings.FlowControl)
                                : 0;
    if (PortHandle != 0) break;
    ErrorText = "N\xE3o \xE9 poss\xEDvel acessar porta de comunica\xE7\xE3o " + IntToStr(Settings.ComPort);
    // The reader ends on this failure; tell the user with a wrong port why
    // nothing will be typed: which device, and what keeps it from opening.
    const std::string Detail = PortFailureDetail();
    const std::string Told = Detail.empty() ? ErrorText : ErrorText + "\n" + Detail;
    std::fprintf(stderr, "%s\n", Cp1252ToUtf8(Told).c_str());
    const unsigned HandedBefore = SettingsHanded;
    {
      // The box waits for the GUI thread.
      TAway Away(*this);
      MessageBoxA(0, Told.c_str(), "Quorvane", MB_OK | MB_ICONERROR);
    }
    // Settings confirmed in the dialog while the box was up would reach no
    // reader once this one ends: they are the user's answer, try them.
    if (SettingsHanded == HandedBefore || Terminated()) throw Exception(ErrorText);
  }
  WakeHandle.store(PortHandle);
}

void TWrkThread::ClosePort() {
  WakeHandle.store(0);
  if (PortHandle != 0) Serlib.as_Close(PortHandle);
  PortHandle = 0;
}

namespace {

// With the guard's lock held.
void NewReader() {
  ReaderThread = new TWrkThread;
  ReaderThread->FreeOnTerminate = true;
  ReaderThread->Name = "reader";
}

}  // namespace

void CreateReaderThread() {
  std::lock_guard G(Guard().Lock);
  Guard().Created = true;
  Guard().StopRequested = false;
  if (!ReaderThread) NewReader();
}

bool ReaderSetParams(const TPortSettings& Settings) {
  std::lock_guard G(Guard().Lock);
  if (!ReaderThread) return false;
  ReaderThread->SetParams(Settings);
  return true;
}

bool ReaderSetParamsOrRestart(const TPortSettings& Settings) {
  std::lock_guard G(Guard().Lock);
  if (!ReaderThread) {
    if (!Guard().Created || Guard().StopRequested) return false;
    NewReader();  // suspended: the SetParams below starts it
  }
  ReaderThread->SetParams(Settings);
  return true;
}

void StopReaderThread() {
  std::lock_guard G(Guard().Lock);
  Guard().StopRequested = true;
  if (!ReaderThread) return;
  ReaderThread->Terminate();
  // After the flag: a reader that opened its port meanwhile either sees the
  // flag before it waits or its handle is read here.
  if (std::int32_t Handle = ReaderThread->WakeHandle.load(); Handle != 0 && Serlib.as_Interrupt)
    Serlib.as_Interrupt(Handle);
}

bool ReaderThreadEnded() {
  std::lock_guard G(Guard().Lock);
  return ReaderThread == nullptr;
}

bool WaitReaderThreadEnded(DWORD TimeoutMs) {
  std::unique_lock G(Guard().Lock);
  return Guard().Ended.wait_for(G, std::chrono::milliseconds(TimeoutMs), [] { return ReaderThread == nullptr; });
}
