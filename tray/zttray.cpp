/*
 * Keeps one notification-area icon in step with a component's state and turns the shell's callback
 * messages into component events. Changes to the hint, image or active flag go through ShowIcon,
 * HideIcon or RefreshIcon, which send FIconData to the shell and keep FShown current. In the other
 * direction the shell sends TrayIconMessage to the utility window, TrayWndProc reads the mouse
 * message from LParam, and the Tray methods raise events or use the popup menu. The constructor
 * registers the message first, because FillIconData puts it in the record.
 */
#include "tray/zttray.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/keyboard/keyboard.h"
#include "platform/messages/messages.h"
#include "platform/msgbox/msgbox.h"
#include "platform/runtime/runtime.h"

UINT TrayIconMessage = 0;

void InitializeZtTray() {
  // A failed registration returns 0, so the next constructor call tries again.
  if (TrayIconMessage == 0) TrayIconMessage = RegisterWindowMessageA("ZTTRAY_CM_TRAYICON");
}

namespace {

constexpr std::size_t MaxTipLength = sizeof(NOTIFYICONDATAA::szTip) - 1;

POINT CursorPos() {
  POINT P{0, 0};
  GetCursorPos(&P);
  return P;
}

void ShowError(const std::string& Text) {
  // A failure with no text still gets a box that says something.
  MessageBoxA(GetActiveWindow(), Text.empty() ? "Unknown error" : Text.c_str(), "Error", MB_ICONERROR);
}

}  // namespace

TZtTrayIcon::TZtTrayIcon(TComponent* AOwner) : TComponent(AOwner) {
  InitializeZtTray();
  FIconData.cbSize = sizeof(NOTIFYICONDATAA);
  FUtilWindow = AllocateUtilWindow(TWindowMethod::Bind<&TZtTrayIcon::TrayWndProc>(this));
  FIcon = new TIcon;
  FIcon->OnChange = TNotifyEvent::Bind<&TZtTrayIcon::IconImageChanged>(this);
  // A plain assignment: the icon object is empty, so nothing goes to the
  // shell yet.
  FActive = true;
}

TZtTrayIcon::~TZtTrayIcon() {
  // Unhooked first, so that nothing done to the icon object during teardown can call RefreshIcon
  // and add the icon again.
  FIcon->OnChange = {};
  // Must come before the window is destroyed: the shell finds the icon by the window handle and
  // uID in FIconData.
  HideIcon();
  DeallocateUtilWindow(FUtilWindow);
  delete FIcon;
  FIcon = nullptr;
}

void TZtTrayIcon::SetActive(bool Value) {
  if (Value == FActive) return;
  FActive = Value;
  // In a designer only the flag is stored; ShowDesign controls the icon there.
  if (Designing()) return;
  if (Value)
    ShowIcon();
  else
    HideIcon();
}

void TZtTrayIcon::SetHint(const std::string& Value) {
  if (Value == FHint) return;
  FHint = Value;
  RefreshIcon();
}

void TZtTrayIcon::SetIcon(const TIcon* Value) { FIcon->Assign(Value); }

void TZtTrayIcon::SetPopupMenu(TPopupMenu* Value) {
  FPopupMenu = Value;
  if (Value) Value->FreeNotification(this);
}

void TZtTrayIcon::SetShowDesign(bool Value) {
  if (!Designing()) return;
  if (Value)
    ShowIcon();
  else
    HideIcon();
  // Reads true only when the icon really is in the notification area.
  FShowDesign = FShown;
}

// The constructor already set FActive, so a SetActive(true) during loading returns early; this
// call is what shows an icon whose owner has finished loading.
void TZtTrayIcon::Loaded() {
  TComponent::Loaded();
  if (FActive && !Designing()) ShowIcon();
}

void TZtTrayIcon::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // The comparison matters because a menu replaced earlier may still announce its destruction
  // here, and that must not drop the current one.
  if (Operation == opRemove && AComponent && AComponent == FPopupMenu) SetPopupMenu(nullptr);
}

// Without a "|", find returns npos and the whole hint is used. "Sync|Details" gives "Sync", and
// "|Details" gives an empty tip.
std::string TZtTrayIcon::ShortHint() const { return FHint.substr(0, FHint.find('|')); }

void TZtTrayIcon::FillIconData() {
  FIconData.cbSize = sizeof(NOTIFYICONDATAA);
  FIconData.hWnd = FUtilWindow;
  FIconData.uID = 0;
  FIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  FIconData.uCallbackMessage = TrayIconMessage;
  FIconData.hIcon = FIcon ? FIcon->Handle() : 0xFFFFFFFF;
  std::string Tip = ShortHint();
  std::memset(FIconData.szTip, 0, sizeof FIconData.szTip);
  // The copy stops one byte short of the array, so the last zero from memset remains as the
  // terminator.
  std::memcpy(FIconData.szTip, Tip.data(), std::min(Tip.size(), MaxTipLength));
}

void TZtTrayIcon::ShowIcon() {
  // Removing first lets ShowIcon be called while the icon is shown; a second add with the same
  // window and uID would fail.
  HideIcon();
  if (!FIcon || FIcon->Empty()) return;
  FPressedButtons = {};
  FillIconData();
  FShown = Shell_NotifyIconA(NIM_ADD, &FIconData) != 0;
  if (FShown && ShortHint().empty()) Shell_NotifyIconA(NIM_MODIFY, &FIconData);
}

void TZtTrayIcon::HideIcon() {
  Shell_NotifyIconA(NIM_DELETE, &FIconData);
  FShown = false;
  FPressedButtons = {};
}

// An icon not shown but wanted is added here, so assigning an image to an active component is
// enough to make it appear. A shown icon whose image became empty is removed.
void TZtTrayIcon::RefreshIcon() {
  if (FShown) {
    if (FIcon && !FIcon->Empty()) {
      FillIconData();
      Shell_NotifyIconA(NIM_MODIFY, &FIconData);
    } else {
      HideIcon();
    }
  } else if (Designing() ? FShowDesign : FActive) {
    ShowIcon();
  }
}

void TZtTrayIcon::IconImageChanged(TObject* /*Sender*/) { RefreshIcon(); }

TShiftState TZtTrayIcon::CurrentShiftState() {
  TShiftState S;
  // GetKeyState sets the high bit while a key is down, which makes the result negative.
  if (GetKeyState(VK_SHIFT) < 0) S += ssShift;
  if (GetKeyState(VK_CONTROL) < 0) S += ssCtrl;
  if (GetKeyState(VK_MENU) < 0) S += ssAlt;
  return S;
}

void TZtTrayIcon::TrayMouseMove(TShiftState Shift, int X, int Y) {
  if (OnMouseMove.Assigned()) OnMouseMove(this, Shift, X, Y);
}

void TZtTrayIcon::TrayMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseDown.Assigned()) OnMouseDown(this, Button, Shift, X, Y);
}

void TZtTrayIcon::TrayMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseUp.Assigned()) OnMouseUp(this, Button, Shift, X, Y);
}

void TZtTrayIcon::TrayClick(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // A menu that was shown replaces OnClick; if ShowPopup declines, the right click is reported
  // like a left one.
  if (Button == mbRight && ShowPopup(X, Y)) return;
  if (OnClick.Assigned()) OnClick(this, Button, Shift, X, Y);
}

void TZtTrayIcon::TrayDblClick() {
  if (RunDefaultItem()) return;
  if (OnDblClick.Assigned()) OnDblClick(this);
}

bool TZtTrayIcon::ShowPopup(int X, int Y) {
  if (Designing() || !FActive || !FPopupMenu || !FPopupMenu->AutoPopup()) return false;
  FPopupMenu->SetPopupComponent(this);
  // Asks the window holding the mouse capture to give up its drag or menu before this menu opens.
  if (HWND Capture = GetCapture()) SendMessageA(Capture, WM_CANCELMODE, 0, 0);
  // The menu closes properly only when the window behind it is in front.
  if (IsWindowEnabled(FUtilWindow)) SetForegroundWindow(FUtilWindow);
  try {
    FPopupMenu->Popup(X, Y);
  } catch (...) {
    if (IsWindowEnabled(FUtilWindow)) SetForegroundWindow(FUtilWindow);
    throw;
  }
  if (IsWindowEnabled(FUtilWindow)) SetForegroundWindow(FUtilWindow);
  return true;
}

bool TZtTrayIcon::RunDefaultItem() {
  if (Designing() || !FActive || !FPopupMenu || !FPopupMenu->Items()) return false;
  TMenuItem* Items = FPopupMenu->Items();
  // The count is read again each time: a click may change the menu.
  for (int I = 0; I < Items->Count(); ++I) {
    TMenuItem* Item = Items->Items(I);
    if (Item->Default() && Item->Enabled()) {
      Item->Click();
      // Leaves at once, so at most one item runs and the menu is not touched after its handler.
      return true;
    }
  }
  return false;
}

void TZtTrayIcon::TrayWndProc(TWindowMessage& Msg) {
  try {
    if (Msg.Msg != TrayIconMessage) {
      Msg.Result = DefWindowProcA(FUtilWindow, Msg.Msg, Msg.WParam, Msg.LParam);
      return;
    }
    // Pointer and shift state are read as each message is handled.
    auto Down = [this](TMouseButton Button, TShiftStateMember Extra) {
      POINT P = CursorPos();
      TShiftState S = CurrentShiftState();
      TrayMouseDown(Button, S + Extra, P.x, P.y);
    };
    // Left and right only: a release after a press on the icon is a click.
    auto UpWithClick = [this](TMouseButton Button, TShiftStateMember Extra) {
      TShiftState S = CurrentShiftState();
      // Read once for both events, so OnMouseUp gets the same position as the click even if the
      // pointer moved while a menu was open.
      POINT P = CursorPos();
      if (FPressedButtons.Contains(Button)) {
        // Cleared before TrayClick, since a modal loop in a handler can enter this procedure again
        // and must not count the same press twice.
        FPressedButtons -= Button;
        TrayClick(Button, S + Extra, P.x, P.y);
      }
      TrayMouseUp(Button, S + Extra, P.x, P.y);
    };
    switch (Msg.LParam) {
      case WM_MOUSEMOVE: {
        POINT P = CursorPos();
        TShiftState S = CurrentShiftState();
        TrayMouseMove(S, P.x, P.y);
        break;
      }
      case WM_LBUTTONDOWN:
        Down(mbLeft, ssLeft);
        // Recorded only after Down returns, so if OnMouseDown throws, the release that follows is
        // not a click.
        FPressedButtons += mbLeft;
        break;
      case WM_LBUTTONUP:
        UpWithClick(mbLeft, ssLeft);
        break;
      // A double click arrives as down, up, double, up. The first up raises the click; this case
      // records no press, so the second up raises only OnMouseUp.
      case WM_LBUTTONDBLCLK:
        // The handler runs first, so a modal dialog there moves Down's
        // reads to the moment it returns.
        TrayDblClick();
        Down(mbLeft, ssDouble);
        break;
      case WM_RBUTTONDOWN:
        Down(mbRight, ssRight);
        FPressedButtons += mbRight;
        break;
      case WM_RBUTTONUP:
        UpWithClick(mbRight, ssRight);
        break;
      case WM_RBUTTONDBLCLK:
        Down(mbRight, ssDouble);
        break;
      case WM_MBUTTONDOWN:
        Down(mbMiddle, ssMiddle);
        break;
      case WM_MBUTTONUP: {
        POINT P = CursorPos();
        TShiftState S = CurrentShiftState();
        // Middle presses are not recorded, so a middle release goes straight to TrayMouseUp and
        // raises no click.
        TrayMouseUp(mbMiddle, S + ssMiddle, P.x, P.y);
        break;
      }
      case WM_MBUTTONDBLCLK:
        Down(mbMiddle, ssDouble);
        break;
      default:
        break;
    }
  } catch (const Exception& E) {
    ShowError(E.Message());
  } catch (const std::exception& E) {
    ShowError(E.what());
  } catch (...) {
    ShowError("");
  }
}
