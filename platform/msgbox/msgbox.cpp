#include "platform/msgbox/msgbox.h"

#include "platform/msgbox/msgbox_backend.h"

int MessageBoxA(HWND Owner, LPCSTR Text, LPCSTR Caption, UINT Type) {
  return BackendMessageBox(Owner, Text ? Text : "", Caption ? Caption : "Error", Type);
}
