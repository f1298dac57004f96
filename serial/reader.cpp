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
#include "serlib/serlib.h"

TWrkThread* ReaderThread = nullptr;
TReaderCalls ReaderCalls = {SendKeys, GetTickCount};

void RestoreReaderCalls() { ReaderCalls = {SendKeys, GetTickCount}; }

namespace {

// How long ReadChar waits for a character that was reported ready.
constexpr DWORD ReadCharTimeoutMs = 10000;

std::atomic<bool> QuietWhenMissing{false};

void Notice(const std::string& Text) { std::fprintf(stderr, "quorvane: %s\n", Text.c_str()); }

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
  if (PortHandle == 0 || (SettingsHanded != SettingsUsed && PortPending())) {
    OpenPort();
    // A stop request that came before the handle was published could not
    // wake serlib: it is seen here instead of after a wait for the port.
    if (Terminated()) return false;
  }
  // Settings that came while the port was open wait for the next start.
  SettingsUsed = SettingsHanded;
  bool Ready;
  {
    // serlib waits here for the first character of a burst for as long as
    // it takes, and for a device that is away.
    TAway Away(*this);
    Ready = (Serlib.as_CharReady(PortHandle) & 0xFF) != 0;
  }
  if (!Ready) NoteDeviceState();
  return Ready;
}

bool TWrkThread::PortPending() const {
  return PortHandle != 0 && Serlib.as_PortState && Serlib.as_PortState(PortHandle, nullptr) != SERLIB_OPEN_OK;
}

void TWrkThread::NoteDeviceState() {
  if (!Serlib.as_PortState) return;
  const bool Open = Serlib.as_PortState(PortHandle, nullptr) == SERLIB_OPEN_OK;
  if (Open == DeviceOpen) return;
  DeviceOpen = Open;
  const std::string Port = "COM" + IntToStr(Settings.ComPort) + " (" + Device + ")";
  Notice(Open ? Port + " is here; reading it" : Port + " went away; it is opened again when it is back");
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
    const TPortSettings Using = Settings;
    PortHandle = Serlib.as_Open ? Serlib.as_Open(Using.ComPort, Using.BaudRate, Using.DataBits, Using.StopBits,
                                                 Using.Parity, Using.FlowControl)
                                : 0;
    char Path[4096] = "";
    const int Code = Serlib.as_OpenError ? Serlib.as_OpenError(Path, sizeof Path, nullptr) : SERLIB_OPEN_OTHER;
    Device = Path;
    if (PortHandle != 0) {
      DeviceOpen = true;
      break;
    }
    ErrorText = "N\xE3o \xE9 poss\xEDvel acessar porta de comunica\xE7\xE3o " + IntToStr(Using.ComPort);
    // A device that is not there yet, or that this user may not open yet,
    // is waited for: USB readers are plugged in after login and carried
    // away and back.
    const bool CanWait = Serlib.as_OpenPending && Serlib.as_PortState &&
                         (Code == SERLIB_OPEN_MISSING || Code == SERLIB_OPEN_NO_ACCESS);
    const unsigned HandedBefore = SettingsHanded;
    if (CanWait && Code == SERLIB_OPEN_MISSING && QuietWhenMissing) {
      Notice("COM" + IntToStr(Using.ComPort) + " (" + Device + ") is not there; waiting for it");
    } else {
      // Tell the user with a wrong port why nothing is typed: which device,
      // and what keeps it from opening.
      const std::string Detail = PortFailureDetail();
      const std::string Told = Detail.empty() ? ErrorText : ErrorText + "\n" + Detail;
      std::fprintf(stderr, "%s\n", Cp1252ToUtf8(Told).c_str());
      // The box waits for the GUI thread.
      TAway Away(*this);
      MessageBoxA(0, Told.c_str(), "Quorvane", MB_OK | MB_ICONERROR);
    }
    if (Terminated()) throw Exception(ErrorText);
    // Settings confirmed in the dialog while the box was up are the user's
    // answer: try them.
    if (SettingsHanded != HandedBefore) continue;
    if (!CanWait) throw Exception(ErrorText);
    PortHandle = Serlib.as_OpenPending(Using.ComPort, Using.BaudRate, Using.DataBits, Using.StopBits, Using.Parity,
                                       Using.FlowControl);
    // Busy or broken by now: as after a failed open.
    if (PortHandle == 0) throw Exception(ErrorText);
    DeviceOpen = Serlib.as_PortState(PortHandle, nullptr) == SERLIB_OPEN_OK;
    if (DeviceOpen)
      Notice("COM" + IntToStr(Using.ComPort) + " (" + Device + ") is here; reading it");
    else if (!(Code == SERLIB_OPEN_MISSING && QuietWhenMissing))
      Notice("waiting for COM" + IntToStr(Using.ComPort) + " (" + Device + ") to " +
             (Code == SERLIB_OPEN_MISSING ? "appear" : "let this user in") + "; it is opened when it does");
    break;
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
  // A reader waiting for its device takes the new settings at once.
  if (std::int32_t Handle = ReaderThread->WakeHandle.load();
      Handle != 0 && Serlib.as_Interrupt && Serlib.as_PortState && Serlib.as_PortState(Handle, nullptr) != SERLIB_OPEN_OK)
    Serlib.as_Interrupt(Handle);
  return true;
}

void SetReaderQuietWhenMissing(bool Quiet) { QuietWhenMissing = Quiet; }

void ReleaseReaderPort() {
  if (Serlib.as_Release) Serlib.as_Release();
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
