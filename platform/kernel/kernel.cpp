#include "platform/kernel/kernel.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace {

// The program's single module; any non-zero value would do.
constexpr HINSTANCE ProgramInstance = 0x00400000;

struct Reservation {
  std::uintptr_t Base;
  SIZE_T Size;
};

std::mutex& RangesLock() {
  static auto* m = new std::mutex;  // never destroyed: used until the process ends
  return *m;
}

// Reserved ranges by start address, so a commit or decommit can be checked
// against the range it falls in.
std::map<std::uintptr_t, SIZE_T>& Ranges() {
  static auto* r = new std::map<std::uintptr_t, SIZE_T>;
  return *r;
}

SIZE_T RoundUp(SIZE_T Size) { return (Size + KernelPageSize - 1) & ~(KernelPageSize - 1); }

bool ToProt(DWORD Protect, int& Prot) {
  switch (Protect) {
    case PAGE_NOACCESS: Prot = PROT_NONE; return true;
    case PAGE_READONLY: Prot = PROT_READ; return true;
    case PAGE_READWRITE: Prot = PROT_READ | PROT_WRITE; return true;
    case PAGE_EXECUTE: Prot = PROT_EXEC; return true;
    case PAGE_EXECUTE_READ: Prot = PROT_READ | PROT_EXEC; return true;
    case PAGE_EXECUTE_READWRITE: Prot = PROT_READ | PROT_WRITE | PROT_EXEC; return true;
    default: return false;
  }
}

// The reservation that wholly contains [Start, Start+Size), or none.
bool FindRange(std::uintptr_t Start, SIZE_T Size, Reservation& Found) {
  auto& r = Ranges();
  auto it = r.upper_bound(Start);
  if (it == r.begin()) return false;
  --it;
  if (Start + Size < Start || Start + Size > it->first + it->second) return false;
  Found = {it->first, it->second};
  return true;
}

}  // namespace

LPVOID VirtualAlloc(LPVOID Address, SIZE_T Size, DWORD AllocationType, DWORD Protect) {
  int Prot;
  if (Size == 0 || !ToProt(Protect, Prot)) return nullptr;
  if ((AllocationType & ~(MEM_COMMIT | MEM_RESERVE)) != 0 || AllocationType == 0) return nullptr;
  std::lock_guard g(RangesLock());
  if (Address == nullptr) {
    const SIZE_T Length = RoundUp(Size);
    // Reserved but uncommitted pages are inaccessible and cost no memory.
    const int MapProt = (AllocationType & MEM_COMMIT) ? Prot : PROT_NONE;
    void* p = mmap(nullptr, Length, MapProt, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    Ranges()[reinterpret_cast<std::uintptr_t>(p)] = Length;
    return p;
  }
  if (!(AllocationType & MEM_COMMIT)) return nullptr;  // the range is reserved already or not ours
  const auto Raw = reinterpret_cast<std::uintptr_t>(Address);
  const std::uintptr_t Start = Raw & ~(KernelPageSize - 1);
  const SIZE_T Length = RoundUp(Raw + Size - Start);
  Reservation Range;
  if (!FindRange(Start, Length, Range)) return nullptr;
  if (mprotect(reinterpret_cast<void*>(Start), Length, Prot) != 0) return nullptr;
  return reinterpret_cast<LPVOID>(Start);
}

BOOL VirtualFree(LPVOID Address, SIZE_T Size, DWORD FreeType) {
  if (Address == nullptr) return FALSE;
  std::lock_guard g(RangesLock());
  const auto Raw = reinterpret_cast<std::uintptr_t>(Address);
  if (FreeType == MEM_RELEASE) {
    auto it = Ranges().find(Raw);
    if (Size != 0 || it == Ranges().end()) return FALSE;
    if (munmap(Address, it->second) != 0) return FALSE;
    Ranges().erase(it);
    return TRUE;
  }
  if (FreeType != MEM_DECOMMIT) return FALSE;
  std::uintptr_t Start;
  SIZE_T Length;
  if (Size == 0) {
    auto it = Ranges().find(Raw);
    if (it == Ranges().end()) return FALSE;
    Start = it->first;
    Length = it->second;
  } else {
    Start = Raw & ~(KernelPageSize - 1);
    Length = RoundUp(Raw + Size - Start);
    Reservation Range;
    if (!FindRange(Start, Length, Range)) return FALSE;
  }
  // Drop the contents first (private anonymous pages read back as zero),
  // then make the addresses inaccessible while keeping them mapped.
  void* p = reinterpret_cast<void*>(Start);
  if (madvise(p, Length, MADV_DONTNEED) != 0) return FALSE;
  if (mprotect(p, Length, PROT_NONE) != 0) return FALSE;
  return TRUE;
}

LONG InterlockedIncrement(LONG volatile* Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedDecrement(LONG volatile* Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }

// Asked each time rather than cached, so a forked child sees its own id.
DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

HINSTANCE GetModuleHandleA(LPCSTR ModuleName) { return ModuleName == nullptr ? ProgramInstance : 0; }
