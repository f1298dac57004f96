// The kernel services the program uses directly: virtual memory with
// separate reserve and commit steps, atomic counters, and the identities of
// the calling thread and of the program's module.
#pragma once

#include "platform/types/wintypes.h"

// VirtualAlloc allocation types and VirtualFree operations.
constexpr DWORD MEM_COMMIT = 0x00001000;
constexpr DWORD MEM_RESERVE = 0x00002000;
constexpr DWORD MEM_DECOMMIT = 0x00004000;
constexpr DWORD MEM_RELEASE = 0x00008000;

// Page protections.
constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_EXECUTE = 0x10;
constexpr DWORD PAGE_EXECUTE_READ = 0x20;
constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;

// Size of one page in bytes (the granularity of every range below).
constexpr SIZE_T KernelPageSize = 4096;

// Reserves and/or commits Size bytes (rounded up to whole pages).
// - Address null: a new range at an address the system picks; MEM_COMMIT
//   alone reserves it too. MEM_RESERVE alone leaves it inaccessible.
// - Address set, MEM_COMMIT: commits pages inside a range reserved earlier,
//   with Protect. Pages committed for the first time, or again after a
//   decommit, read as zero; already committed pages keep their contents.
// Returns the range's (page-aligned) start, or null on failure (bad
// arguments, a range not reserved here, or no memory).
LPVOID VirtualAlloc(LPVOID Address, SIZE_T Size, DWORD AllocationType, DWORD Protect);

// MEM_DECOMMIT: gives back the memory of the pages in [Address, Address+Size)
// (Size 0 with a range's start: the whole range); the addresses stay
// reserved, so no later allocation lands there, and touching them faults.
// MEM_RELEASE: Size must be 0 and Address a range's start; the whole range
// is unmapped. Returns FALSE for anything else.
BOOL VirtualFree(LPVOID Address, SIZE_T Size, DWORD FreeType);

// Atomic (sequentially consistent) add of +1 / -1; returns the new value.
LONG InterlockedIncrement(LONG volatile* Addend);
LONG InterlockedDecrement(LONG volatile* Addend);

// The calling thread's system-wide id (never 0).
DWORD GetCurrentThreadId();

// The program's instance handle when ModuleName is null; this platform knows
// no other modules and answers 0 for any name.
HINSTANCE GetModuleHandleA(LPCSTR ModuleName);
