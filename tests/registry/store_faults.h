// Test helpers for what the registry store does beside its results:
// failures injected into its system calls (through RegStoreSys), and the
// notices it hands the program.
#pragma once

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry/registry_store.h"
#include "platform/runtime/runtime.h"

// The calls a failure can be injected into.
enum class StoreCall { Write, Fsync, Rename, Flock, MakeTemp, Count };

namespace store_faults {

struct Fault {
  int Left = -1;  // calls still let through; -1 never fails
  int Errno = 0;
};

inline Fault Faults[int(StoreCall::Count)];
inline RegStoreSysCalls Real;

inline bool Fails(StoreCall Call) {
  Fault& F = Faults[int(Call)];
  if (F.Left < 0) return false;
  if (F.Left > 0) {
    --F.Left;
    return false;
  }
  errno = F.Errno;
  return true;
}

}  // namespace store_faults

// Puts the real calls back and forgets every injected failure.
inline void ClearStoreFaults() {
  for (auto& F : store_faults::Faults) F = {};
  RegStoreRestoreSysCalls();
}

// Lets After more calls of Call through, then fails each with Errno until
// ClearStoreFaults.
inline void InjectStoreFault(StoreCall Call, int After, int Errno) {
  using namespace store_faults;
  RegStoreRestoreSysCalls();
  Real = RegStoreSys();
  RegStoreSysCalls& Sys = RegStoreSys();
  Sys.Write = [](int Fd, const void* Buffer, size_t Count) -> ssize_t {
    return Fails(StoreCall::Write) ? -1 : Real.Write(Fd, Buffer, Count);
  };
  Sys.Fsync = [](int Fd) { return Fails(StoreCall::Fsync) ? -1 : Real.Fsync(Fd); };
  Sys.Rename = [](const char* From, const char* To) { return Fails(StoreCall::Rename) ? -1 : Real.Rename(From, To); };
  Sys.Flock = [](int Fd, int Operation) { return Fails(StoreCall::Flock) ? -1 : Real.Flock(Fd, Operation); };
  Sys.MakeTemp = [](char* Template) { return Fails(StoreCall::MakeTemp) ? -1 : Real.MakeTemp(Template); };
  Faults[int(Call)] = {After, Errno};
}

// Lets Count more changes reach the file, then fails the write of each
// (EIO); -1 lets every one through. A change of a store this small is
// written with one call.
inline void FailStoreWritesAfter(int Count) {
  if (Count < 0) {
    ClearStoreFaults();
  } else {
    InjectStoreFault(StoreCall::Write, Count, EIO);
  }
}

// Collects the platform's notices for its lifetime.
class NoticeCapture {
 public:
  NoticeCapture() { FBefore = SetNoticeHandler(&Collect); }
  ~NoticeCapture() { SetNoticeHandler(FBefore); }
  NoticeCapture(const NoticeCapture&) = delete;
  NoticeCapture& operator=(const NoticeCapture&) = delete;

  // Every notice so far, one a line, and forgets them.
  std::string Take() {
    std::lock_guard<std::mutex> Lock(Mutex());
    std::string Out;
    for (const std::string& Line : Lines()) Out += Line + "\n";
    Lines().clear();
    return Out;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex M;
    return M;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> L;
    return L;
  }
  static void Collect(const std::string& Text) {
    std::lock_guard<std::mutex> Lock(Mutex());
    Lines().push_back(Text);
  }
  NoticeHandler FBefore = nullptr;
};
