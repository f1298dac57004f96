/*
 * Hands message boxes to the back end, replacing null texts first.
 */
#include "platform/msgbox/msgbox.h"

#include "platform/backend/backend.h"

int MessageBoxA(HWND Owner, LPCSTR Text, LPCSTR Caption, UINT Type) {
  return Backend().MessageBox(Owner, Text ? Text : "", Caption ? Caption : "Error", Type);
}
