// The desktop back end's table: the Backend... functions of its GTK and X11
// files, handed to the platform core by the start-up code.
#include "platform/backend/backend.h"
#include "platform/classes/menu_backend.h"
#include "platform/forms/forms_backend.h"
#include "platform/kernel/startup_backend.h"
#include "platform/keyboard/keyboard_backend.h"
#include "platform/messages/messages_backend.h"
#include "platform/msgbox/msgbox_backend.h"
#include "platform/shell/shell_backend.h"

// Gives the core one set of function pointers, so that code such as TPopupMenu::Popup reaches
// BackendPopupMenu through the PopupMenu entry and names no GTK function itself.
const PlatformBackend& LinkedBackend() {
  // Being constexpr, the table is filled in at compile time and needs no set-up call, even when a
  // static constructor elsewhere asks for it first. C++ requires the designated entries in the
  // order PlatformBackend declares its fields, so a new one goes at its field's place, not simply
  // at the end.
  static constexpr PlatformBackend Table{
      .StartUp = &PlatformStartUp,
      .DisplayUp = &PlatformDisplayUp,
      .KeyInjectors = &PlatformKeyInjectors,
      .WaitForWork = &BackendWaitForWork,
      .WakeThread = &BackendWakeThread,
      .ForgetThread = &BackendForgetThread,
      .KeyEvent = &BackendKeyEvent,
      .VkKeyScan = &BackendVkKeyScan,
      .VkKeyScanW = &BackendVkKeyScanW,
      .InitKeyState = &BackendInitKeyState,
      .LiveKeyState = &BackendLiveKeyState,
      .ReleaseKeys = &BackendReleaseKeys,
      .MessageBox = &BackendMessageBox,
      .ShellNotifyIcon = &BackendShellNotifyIcon,
      .CursorPos = &BackendCursorPos,
      .GetCapture = &BackendGetCapture,
      .SetForegroundWindow = &BackendSetForegroundWindow,
      .GetActiveWindow = &BackendGetActiveWindow,
      .PopupMenu = &BackendPopupMenu,
      .ShowForm = &BackendShowForm,
      .UpdateFormControl = &BackendUpdateFormControl,
      .HideForm = &BackendHideForm,
      .EnableForm = &BackendEnableForm,
      .DestroyForm = &BackendDestroyForm,
      .FormIdle = &BackendFormIdle,
  };
  return Table;
}
