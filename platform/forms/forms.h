// Forms and their controls: TForm with TLabel, TComboBox and TButton, built
// from a declarative table (TFormTable) that the back ends also read to draw
// the window. A form shown modally runs its own message loop on the calling
// thread until its ModalResult becomes non-zero.
//
// Everything here belongs to the main thread. While a form is modal, the
// thread's other visible windows are disabled; hidden ones (utility windows,
// the popup menu's window) keep working.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes/classes.h"

// Colours: an RGB value, or a system colour (0x80000000 + colour index).
using TColor = std::int32_t;
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
constexpr TColor clWindowText = static_cast<TColor>(0x80000008);

constexpr BYTE DEFAULT_CHARSET = 1;

enum TFontStyle : BYTE { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

// Height is in pixels; negative means the character height without the
// internal leading, as the design metrics give it.
struct TFontDesc {
  std::string Name;
  int Height = 0;
  TFontStyles Style;
  TColor Color = clWindowText;
  BYTE Charset = DEFAULT_CHARSET;
};

enum TFormBorderStyle : BYTE { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon : BYTE { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;
enum TPosition : BYTE {
  poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly,
  poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter
};
// csDropDownList: the user picks one of the items and cannot type.
enum TComboBoxStyle : BYTE { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;

enum class TControlKind : BYTE { Label, ComboBox, Button };

// One control of a form's table. Positions and sizes are client-area pixels
// at the table's PixelsPerInch.
struct TControlRow {
  TControlKind Kind = TControlKind::Label;
  std::string Name;
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  int TabOrder = -1;              // -1: the control takes no focus (labels)
  std::string Caption;            // labels and buttons; "&" marks a mnemonic
  std::vector<std::string> Items; // combo boxes, in list order
  TFontStyles FontStyle;          // styles added to the form's font
  TComboBoxStyle Style = csDropDownList;
  int ItemHeight = 13;
  bool Default = false;           // buttons: Enter presses it
  bool Cancel = false;            // buttons: Esc presses it
};

struct TFormRow {
  std::string Caption;
  TFormBorderStyle BorderStyle = bsSizeable;
  TBorderIcons BorderIcons{biSystemMenu, biMinimize, biMaximize};
  TPosition Position = poDesigned;
  int ClientWidth = 0;
  int ClientHeight = 0;
  TColor Color = clBtnFace;
  TFontDesc Font;
  int PixelsPerInch = 96;
  int TextHeight = 13;
};

// A form and its controls, in creation order.
struct TFormTable {
  TFormRow Form;
  std::vector<TControlRow> Controls;
};

class TForm;

// A control made from one row of its form's table and owned by the form.
class TControl : public TComponent {
 public:
  TControl(TForm* AForm, const TControlRow& ARow, int AIndex);

  const TControlRow& Row() const { return FRow; }
  TForm* Form() const { return FForm; }
  // Position in the form's table; how the back end names the control.
  int Index() const { return FIndex; }

 private:
  TForm* FForm;
  TControlRow FRow;
  int FIndex;
};

class TLabel : public TControl {
 public:
  using TControl::TControl;
  const std::string& Caption() const { return Row().Caption; }
};

class TComboBox : public TControl {
 public:
  using TControl::TControl;

  const std::vector<std::string>& Items() const { return Row().Items; }

  // The selected item, -1 when none. Selecting an index outside the list
  // (negative, or past the last item) leaves no selection.
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int Value);

  // The text the box shows: the selected item's, or empty.
  std::string Text() const;
  // Selects the first item whose whole text equals Value ignoring letter
  // case; no match leaves no selection.
  void SetText(const std::string& Value);

  // Raised when the user picks an item (not when code selects one).
  TNotifyEvent OnChange;

 private:
  friend class TForm;
  void UserSelected(int Value);

  int FItemIndex = -1;
};

class TButton : public TControl {
 public:
  TButton(TForm* AForm, const TControlRow& ARow, int AIndex);

  const std::string& Caption() const { return Row().Caption; }
  bool Default() const { return Row().Default; }
  bool Cancel() const { return Row().Cancel; }

  // Copied to the form's ModalResult by a click when non-zero.
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }

  // What pressing the button does: OnClick, then the button's own modal
  // result, if any, goes to the form.
  virtual void Click();

  TNotifyEvent OnClick;

 private:
  TModalResult FModalResult = mrNone;
};

class TForm : public TComponent {
 public:
  // Builds the controls of Table, in order, owned by the form and named as
  // in the table. The window itself is made when the form is first shown.
  // A derived form binds its fields and handlers, then calls DoCreate.
  TForm(TComponent* AOwner, const TFormTable& Table);
  ~TForm() override;

  const TFormTable& Table() const { return FTable; }
  const std::string& Caption() const { return FTable.Form.Caption; }

  // The controls in table order.
  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int Index) const;
  // The control named Name; raises Exception when there is none of that
  // name and class, which is a fault of the form's own code.
  template <typename T>
  T* Control(const std::string& Name) const {
    auto* Found = dynamic_cast<T*>(FindControl(Name));
    if (!Found) MissingControl(Name);
    return Found;
  }
  TControl* FindControl(const std::string& Name) const;

  // The form's window; 0 until first shown.
  HWND Handle() const { return FHandle; }
  bool Visible() const { return FVisible; }
  bool Enabled() const { return FEnabled; }
  bool Modal() const { return FModal; }

  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }

  // Shows the form and runs the modal loop until ModalResult is non-zero:
  // the other visible forms are disabled meanwhile, and every message of
  // the thread is dispatched. A WM_CLOSE reaching the form ends it with
  // mrCancel; so does a WM_QUIT taken by the loop, which marks the
  // application terminated and, once the loop has ended, clears the mark
  // again so that later dialogs work. Hides the form and returns the
  // result. Raises Exception for a form that is already visible.
  TModalResult ShowModal();
  void Show();
  void Hide();
  // A modal form gets mrCancel; any other is hidden.
  void Close();

  // Runs OnCreate once; a failure in it goes to the application's error
  // box and the form goes on being made.
  void DoCreate();

  // Runs once, from DoCreate, after all controls exist.
  TNotifyEvent OnCreate;

  // The form whose window is Wnd, or null.
  static TForm* FromHandle(HWND Wnd);

  // What the back end reports about the user (see forms_backend.h).
  void UserSelected(int Control, int ItemIndex);
  bool UserKey(BYTE Key, TShiftState Shift);

 protected:
  // The form's window procedure: button clicks arrive as WM_COMMAND, a close
  // request as WM_CLOSE.
  virtual LRESULT WndProc(UINT Msg, WPARAM WParam, LPARAM LParam);

 private:
  friend class TComboBox;
  static LRESULT StdWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
  [[noreturn]] static void MissingControl(const std::string& Name);
  void HandleNeeded();
  void ControlChanged(const TControl* Control);
  void PressButton(TButton* Button);
  bool ModalLoopStep();

  TFormTable FTable;
  std::vector<TControl*> FControls;
  HWND FHandle = 0;
  bool FVisible = false;
  bool FEnabled = true;
  bool FModal = false;
  bool FCreated = false;
  TModalResult FModalResult = mrNone;
};

// WM_COMMAND notification code of a pressed button; the low word of WParam
// is the button's index in the form's table.
constexpr WORD BN_CLICKED = 0;
