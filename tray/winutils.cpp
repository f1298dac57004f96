#include "tray/winutils.h"

#include <cstring>

#include "platform/kernel/kernel.h"

BYTE* ThunkFreeList = nullptr;
BYTE* CurrentThunkPage = nullptr;
volatile LONG ThunksInUse = 0;
WNDCLASSA UtilWindowClass = {0, DefWindowProcA, 0, 0, 0, 0, 0, 0, nullptr, "AXUtilWindow"};

namespace {

constexpr int HeaderCode = 16;     // page offset of the header code
constexpr int TargetSlot = 8;      // page offset of ThunkWindowProc's address
constexpr int EntryPairOffset = 8; // entry offset of the bound pair / next link

template <class T>
void Put(BYTE* At, T Value) {
  std::memcpy(At, &Value, sizeof Value);
}
template <class T>
T Get(const BYTE* At) {
  T Value;
  std::memcpy(&Value, At, sizeof Value);
  return Value;
}

std::int32_t Rel32(const BYTE* Target, const BYTE* After) {
  return static_cast<std::int32_t>(Target - After);
}

// Commits and lays out a fresh page; all its entries become the free list,
// entry 168 first. Returns false when no page could be committed.
bool BuildThunkPage() {
  auto* Page = static_cast<BYTE*>(VirtualAlloc(nullptr, ThunkPageSize, MEM_COMMIT, PAGE_EXECUTE_READWRITE));
  if (Page == nullptr) return false;
  Put(Page, reinterpret_cast<std::uint64_t>(CurrentThunkPage));
  Put(Page + TargetSlot, reinterpret_cast<std::uint64_t>(&ThunkWindowProc));
  static constexpr BYTE Code[] = {
      0x41, 0x58,                          // pop r8
      0x49, 0x83, 0xC0, 0x03,              // add r8, 3
      0xFF, 0x25, 0xEC, 0xFF, 0xFF, 0xFF,  // jmp qword [rip-20]
      0xCC, 0xCC, 0xCC, 0xCC};
  std::memcpy(Page + HeaderCode, Code, sizeof Code);
  CurrentThunkPage = Page;
  // The previous page's entries went with its memory; the list starts anew.
  ThunkFreeList = nullptr;
  for (int k = 0; k < ThunksPerPage; ++k) {
    BYTE* Entry = Page + ThunkHeaderSize + ThunkEntrySize * k;
    Entry[0] = 0xE8;
    Put(Entry + 1, Rel32(Page + HeaderCode, Entry + 5));
    Entry[5] = Entry[6] = Entry[7] = 0xCC;
    Put(Entry + EntryPairOffset, ThunkFreeList);
    ThunkFreeList = Entry;
  }
  return true;
}

}  // namespace

void* MakeWindowThunk(const TWindowMethod& Method) {
  InterlockedIncrement(&ThunksInUse);
  if (InterlockedDecrement(&ThunksInUse) == 0 && !BuildThunkPage()) return nullptr;
  if (ThunkFreeList == nullptr) return nullptr;  // all of the page's entries are bound
  BYTE* Entry = ThunkFreeList;
  ThunkFreeList = Get<BYTE*>(Entry + EntryPairOffset);
  Put(Entry + EntryPairOffset, Method);
  InterlockedIncrement(&ThunksInUse);
  return Entry;
}

void FreeWindowThunk(void* Thunk) {
  if (Thunk != nullptr) {
    auto* Entry = static_cast<BYTE*>(Thunk);
    Put(Entry + EntryPairOffset, ThunkFreeList);
    ThunkFreeList = Entry;
  }
  if (InterlockedDecrement(&ThunksInUse) == 0) {
    VirtualFree(CurrentThunkPage, ThunkPageSize, MEM_DECOMMIT);
    ThunkFreeList = nullptr;  // it pointed into the page just given back
  }
}

LRESULT ThunkWindowProc(HWND, UINT Msg, WPARAM WParam, LPARAM LParam, const TWindowMethod* Method) {
  TWindowMessage Message{Msg, static_cast<LONG_PTR>(WParam), LParam, 0};
  const TWindowMethod Bound = Get<TWindowMethod>(reinterpret_cast<const BYTE*>(Method));
  if (Bound.Code != nullptr) Bound.Code(Bound.Data, Message);
  return Message.Result;
}

HWND AllocateUtilWindow(const TWindowMethod& Method) {
  const HINSTANCE Instance = GetModuleHandleA(nullptr);
  UtilWindowClass.hInstance = Instance;
  WNDCLASSA Existing{};
  const BOOL Known = GetClassInfoA(Instance, UtilWindowClass.lpszClassName, &Existing);
  if (!Known || Existing.lpfnWndProc != &DefWindowProcA) {
    if (Known) UnregisterClassA(UtilWindowClass.lpszClassName, Instance);
    RegisterClassA(&UtilWindowClass);
  }
  const HWND Wnd = CreateWindowExA(WS_EX_TOOLWINDOW, UtilWindowClass.lpszClassName, "", WS_POPUP, 0, 0, 0, 0, 0, 0,
                                   Instance, nullptr);
  if (Method.Code != nullptr) {
    if (void* Thunk = MakeWindowThunk(Method)) SetWindowLongA(Wnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(Thunk));
  }
  return Wnd;
}

void DeallocateUtilWindow(HWND Wnd) {
  const LONG_PTR Proc = GetWindowLongA(Wnd, GWL_WNDPROC);
  // The procedure stays in place so the destruction messages reach the method.
  DestroyWindow(Wnd);
  if (Proc != reinterpret_cast<LONG_PTR>(&DefWindowProcA)) FreeWindowThunk(reinterpret_cast<void*>(Proc));
}
