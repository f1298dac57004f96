// Unit winutils: a hidden window of its own for an object, whose every
// message arrives at one of the object's methods.
//
// A window procedure gets (window, message, two parameters) and no object,
// so this unit writes small pieces of machine code, thunks, into an
// executable page of its own. Each thunk is bound to one (method code,
// object) pair; used as a window procedure it turns each call into a
// TWindowMessage and calls the method on the object.
//
// Thunk page (x86-64, System V): one 4096-byte page committed readable,
// writable and executable. Multi-byte values are little-endian; a rel32 is a
// signed 32-bit displacement from the address just behind its instruction.
//
//   Offset  Size  Content
//   0       8     address of the page built before this one; 0 in the first
//   8       8     absolute address of ThunkWindowProc (the jump's target)
//   16      2     41 58              pop r8
//   18      4     49 83 C0 03        add r8, 3
//   22      6     FF 25 EC FF FF FF  jmp qword [rip-20], i.e. through offset 8
//   28      4     CC CC CC CC        int3, never reached
//   32      4056  169 entries of 24 bytes; entry k (k = 0..168) starts at
//                 offset 32 + 24k, the last one ends at offset 4088
//   4088    8     not written; stays zero as committed
//
// Thunk entry, 24 bytes; its address is what the system is given as a
// window procedure:
//
//   Offset  Size  Content
//   0       1     E8, call rel32
//   1       4     rel32 of that call: (page + 16) - (entry + 5)
//   5       3     CC CC CC, never reached (the call does not return here)
//   8       8     while free: next free entry (0 ends the list);
//                 while bound: the bound method's code address
//   16      8     while bound: the bound object; while free: whatever it
//                 last held (zero in a fresh page)
//
// Offsets 8 to 23 of a bound entry hold a TWindowMethod exactly, code first.
// A call of an entry pushes entry + 5 and enters the header, which pops that
// into R8, moves it on to entry + 8 and jumps to ThunkWindowProc. The stack
// is then again as the caller left it, so ThunkWindowProc is entered as an
// ordinary five-argument function: the window procedure's four arguments in
// RDI, RSI, RDX, RCX and the bound pair's address in R8. Reaching it through
// an absolute address lets the page lie anywhere in the address space.
// The call that is never returned from means the thunks cannot run under a
// hardware shadow stack (CET); this program does not enable one.
//
// Threads: only ThunksInUse is atomic. The free list, the current page and
// the class record are not locked, so the four operations below are for one
// thread at a time (in the program, the main thread).
#pragma once

#include "platform/messages/messages.h"
#include "platform/types/wintypes.h"

#if !defined(__x86_64__)
#error "winutils: the window-procedure thunks are written for x86-64 (System V) only; another processor needs its own thunk page layout in tray/winutils.h and tray/winutils.cpp"
#endif

// The message record handed to a bound method. Result starts at 0; what the
// method leaves there is the window procedure's answer.
struct TWindowMessage {
  UINT Msg;
  LONG_PTR WParam;
  LPARAM LParam;
  LRESULT Result;
};

using TWindowMethodCode = void (*)(void* Self, TWindowMessage& Message);

// A bound method: the code, called with Data as its object. Unset when Code
// is null.
struct TWindowMethod {
  TWindowMethodCode Code;
  void* Data;

  // Binds member function Method of Object: TWindowMethod::Bind<&T::WndProc>(this).
  template <auto Method, class T>
  static TWindowMethod Bind(T* Object) {
    return {[](void* Self, TWindowMessage& Message) { (static_cast<T*>(Self)->*Method)(Message); }, Object};
  }
};

constexpr int ThunkPageSize = 4096;
constexpr int ThunkHeaderSize = 32;
constexpr int ThunkEntrySize = 24;
constexpr int ThunksPerPage = (ThunkPageSize - ThunkHeaderSize) / ThunkEntrySize;  // 169

// Module state. ThunkFreeList: first free entry or null. CurrentThunkPage:
// the page built last (null before the first). ThunksInUse: entries handed
// out and not given back, changed only atomically. UtilWindowClass: the
// "AXUtilWindow" class record (procedure DefWindowProcA, all else 0; its
// instance is set to the module's before each use).
extern BYTE* ThunkFreeList;
extern BYTE* CurrentThunkPage;
extern volatile LONG ThunksInUse;
extern WNDCLASSA UtilWindowClass;

// Creates a hidden "AXUtilWindow" window (WS_EX_TOOLWINDOW, WS_POPUP, 0 by 0,
// no parent) on the calling thread; when Method is set, every message the
// window gets after its creation goes to Method on this thread. The thunk is
// bound even when the window could not be made. Returns the window, or 0.
HWND AllocateUtilWindow(const TWindowMethod& Method);

// Destroys a window made by AllocateUtilWindow (its destruction messages
// still reach the method) and then gives back its thunk. Wnd may be 0.
void DeallocateUtilWindow(HWND Wnd);

// Binds the most recently freed entry to Method and returns its address,
// usable as a window procedure. Builds a fresh page when no entry is in use.
// Returns null when the page cannot be committed or all its entries are
// bound.
void* MakeWindowThunk(const TWindowMethod& Method);

// Gives a bound entry back (Thunk may be null; that still counts as giving
// one back). When none is left in use the page is decommitted; its range
// stays reserved and the next thunk comes from a new page.
void FreeWindowThunk(void* Thunk);

// The entry shared by all thunks, reached only through a page's header code
// with Method, the calling entry's bound pair, as fifth argument.
LRESULT ThunkWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, const TWindowMethod* Method);
