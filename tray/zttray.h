// Unit ZtTray: TZtTrayIcon, a non-visual component that keeps one icon with
// a tip in the notification area and turns the shell's mouse notifications
// for it into component events. A right click pops up the attached menu; a
// double click runs that menu's default item.
//
// The shell reaches the component through its own hidden utility window,
// with the callback message TrayIconMessage. Everything runs on the thread
// that made the component; its window procedure may be entered again from a
// modal loop that one of its event handlers runs.
#pragma once

#include <string>

#include "platform/classes/classes.h"
#include "platform/classes/graphics.h"
#include "platform/classes/menus.h"
#include "platform/shell/shell.h"
#include "tray/winutils.h"

// The icon's callback message, "ZTTRAY_CM_TRAYICON"; 0 until the unit has
// been initialised.
extern UINT TrayIconMessage;

// The unit's start-up step: registers TrayIconMessage. Run once at program
// start, before any TZtTrayIcon is made; running it again changes nothing.
void InitializeZtTray();

class TZtTrayIcon : public TComponent {
 public:
  // Makes the utility window and an empty icon object; sends nothing to
  // the shell.
  explicit TZtTrayIcon(TComponent* AOwner);
  // Removes the icon, destroys the utility window and frees the icon object
  // and the components this one owns.
  ~TZtTrayIcon() override;

  // True after construction. Writing false removes the icon; writing true
  // shows it again (when the icon object holds an image).
  bool Active() const { return FActive; }
  void SetActive(bool Value);

  // Tip text: the part before the first "|", at most 63 characters, is
  // shown.
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& Value);

  // The component's own icon object. A change made directly to it (a new
  // handle) reaches the notification area; SetIcon copies Value into it
  // (null empties it) and never takes Value itself.
  TIcon* Icon() const { return FIcon; }
  void SetIcon(const TIcon* Value);

  // A reference, not owned; forgotten when the menu is destroyed.
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* Value);

  // Meaningful only in a visual designer: shows the icon there. At run time
  // writes are ignored and it reads false.
  bool ShowDesign() const { return FShowDesign; }
  void SetShowDesign(bool Value);

  // The hidden window that receives the shell's notifications.
  HWND UtilWindow() const { return FUtilWindow; }

  // Sender is always the component; X and Y are the pointer's screen
  // position when the notification was handled.
  TMouseEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;

  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // The utility window's method: every message of that window arrives
  // here. No exception leaves it; one raised while handling a notification
  // is shown in a box captioned "Error".
  void TrayWndProc(TWindowMessage& Msg);

 protected:
  // Fills the shell record from the current state.
  virtual void FillIconData();

  virtual void TrayDblClick();
  virtual void TrayClick(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void TrayMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void TrayMouseMove(TShiftState Shift, int X, int Y);
  virtual void TrayMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);

  void ShowIcon();
  void HideIcon();
  void RefreshIcon();
  void IconImageChanged(TObject* Sender);
  bool ShowPopup(int X, int Y);
  bool RunDefaultItem();
  TShiftState CurrentShiftState();

  // Whether the last add succeeded and no removal was sent since.
  bool Shown() const { return FShown; }
  const NOTIFYICONDATAA& IconData() const { return FIconData; }

 private:
  bool Designing() const { return ComponentState().Contains(csDesigning); }
  std::string ShortHint() const;

  HWND FUtilWindow = 0;
  bool FActive = false;
  bool FShown = false;
  TSet<TMouseButton> FPressedButtons;  // left and right only
  NOTIFYICONDATAA FIconData{};
  TIcon* FIcon = nullptr;
  std::string FHint;
  bool FShowDesign = false;
  TPopupMenu* FPopupMenu = nullptr;
};
