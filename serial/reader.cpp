#include "serial/reader.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "keys/keysend.h"
#include "platform/msgbox/msgbox.h"
#include "platform/runtime/runtime.h"
#include "serial/port_failure.h"
#include "serial/serlib_import.h"

TWrkThread* ReaderThread = nullptr;
TReaderCalls ReaderCalls = {SendKeys, GetTickCount};

void RestoreReaderCalls() { ReaderCalls = {SendKeys, GetTickCount}; }

namespace {

// How long ReadChar waits for a character that was reported ready.
constexpr DWORD ReadCharTimeoutMs = 10000;

struct TReaderLock {
  std::mutex Lock;  // guards ReaderThread
  std::condition_variable Ended;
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
  // Only the copy while the reader is stopped: it may be stopped inside
  // malloc, a lock, serlib or SendKeys.
  Settings = NewSettings;
  Resume();
}

void TWrkThread::ReadLoop() {
  while (!Terminated()) {
    if (CharReady()) {
      std::string Burst;
      while (CharReady()) Burst += ReadChar();
      try {
        // A NUL in the burst ends the text there.
        ReaderCalls.SendKeys(Burst.c_str(), false);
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
  if (PortHandle == 0) OpenPort();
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
  PortHandle = Serlib.as_Open ? Serlib.as_Open(Settings.ComPort, Settings.BaudRate, Settings.DataBits,
                                               Settings.StopBits, Settings.Parity, Settings.FlowControl)
                              : 0;
  if (PortHandle == 0) {
    ErrorText = "N\xE3o \xE9 poss\xEDvel acessar porta de comunica\xE7\xE3o " + IntToStr(Settings.ComPort);
    // The reader ends on this failure; tell the user with a wrong port why
    // nothing will be typed: which device, and what keeps it from opening.
    const std::string Detail = PortFailureDetail();
    const std::string Told = Detail.empty() ? ErrorText : ErrorText + "\n" + Detail;
    std::fprintf(stderr, "%s\n", Cp1252ToUtf8(Told).c_str());
    MessageBoxA(0, Told.c_str(), "Quorvane", MB_OK | MB_ICONERROR);
    throw Exception(ErrorText);
  }
}

void TWrkThread::ClosePort() {
  if (PortHandle != 0) Serlib.as_Close(PortHandle);
  PortHandle = 0;
}

void CreateReaderThread() {
  std::lock_guard G(Guard().Lock);
  if (ReaderThread) return;
  ReaderThread = new TWrkThread;
  ReaderThread->FreeOnTerminate = true;
}

bool ReaderSetParams(const TPortSettings& Settings) {
  std::lock_guard G(Guard().Lock);
  if (!ReaderThread) return false;
  ReaderThread->SetParams(Settings);
  return true;
}

void StopReaderThread() {
  std::lock_guard G(Guard().Lock);
  if (ReaderThread) ReaderThread->Terminate();
}

bool ReaderThreadEnded() {
  std::lock_guard G(Guard().Lock);
  return ReaderThread == nullptr;
}

bool WaitReaderThreadEnded(DWORD TimeoutMs) {
  std::unique_lock G(Guard().Lock);
  return Guard().Ended.wait_for(G, std::chrono::milliseconds(TimeoutMs), [] { return ReaderThread == nullptr; });
}
