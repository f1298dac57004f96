/*
 * Builds a form's controls from its table, gives the form a window when one is first needed, and
 * keeps that window in step with the back end that draws it. User actions enter through the free
 * functions at the end, which find the TForm from its window handle. Button presses and close
 * requests are posted as messages and come back through StdWndProc and WndProc, while a combo box
 * pick is applied at once. Selections made by code go the other way, through ControlChanged or the
 * states that Show sends. ShowModal runs a nested message loop until FModalResult is set.
 */
#include "platform/forms/forms.h"

#include "platform/backend/backend.h"
#include "platform/classes/application.h"
#include "platform/forms/forms_backend.h"
#include "platform/kernel/kernel.h"
#include "platform/messages/messages.h"
#include "platform/runtime/runtime.h"

namespace {

constexpr char FormClassName[] = "TForm";

// Letter case of Windows-1252 text: ASCII and the accented Latin letters.
unsigned char FoldCase(unsigned char C) {
  if (C >= 'a' && C <= 'z') return static_cast<unsigned char>(C - 0x20);
  // Lower and upper case lie 0x20 apart here too: 0xE9 becomes 0xC9. 0xF7 is the division sign,
  // which would otherwise turn into the multiplication sign 0xD7.
  if (C >= 0xE0 && C <= 0xFE && C != 0xF7) return static_cast<unsigned char>(C - 0x20);
  return C;
}

bool SameText(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i)
    if (FoldCase(static_cast<unsigned char>(A[i])) != FoldCase(static_cast<unsigned char>(B[i]))) return false;
  return true;
}

// The letter after a single "&" in Caption ("&&" is a plain "&"); 0 if none.
unsigned char Mnemonic(const std::string& Caption) {
  // Stopping one short of the end means a trailing "&" marks nothing. In "A && &B" the pair is
  // skipped as a whole, so the result is 'B'.
  for (std::size_t i = 0; i + 1 < Caption.size(); ++i) {
    if (Caption[i] != '&') continue;
    if (Caption[i + 1] != '&') return FoldCase(static_cast<unsigned char>(Caption[i + 1]));
    ++i;
  }
  return 0;
}

// Packs the form WndProc takes apart again: control index in the low 16 bits, notification code in
// the high 16.
WPARAM CommandParam(WORD Id, WORD Code) {
  return static_cast<WPARAM>(Id) | (static_cast<WPARAM>(Code) << 16);
}

// Runs an event handler the way the class library runs every handler of a
// control: a failure goes to the application's error box, not to the caller.
void RunGuarded(const TNotifyEvent& Event, TObject* Sender) {
  if (!Event.Assigned()) return;
  try {
    Event(Sender);
  } catch (...) {
    Application->HandleException(Sender);
  }
}

}  // namespace

// --- Controls ---------------------------------------------------------------

TControl::TControl(TForm* AForm, const TControlRow& ARow, int AIndex)
    : TComponent(AForm), FForm(AForm), FRow(ARow), FIndex(AIndex) {
  SetName(ARow.Name);
}

void TComboBox::SetItemIndex(int Value) {
  // With three items, 3 and -5 both become -1. This comes before the comparison below, so an
  // invalid index on a box with no selection sends nothing to the back end.
  if (Value < 0 || Value >= static_cast<int>(Items().size())) Value = -1;
  if (Value == FItemIndex) return;
  FItemIndex = Value;
  Form()->ControlChanged(this);
}

std::string TComboBox::Text() const {
  return FItemIndex < 0 ? std::string() : Items()[static_cast<std::size_t>(FItemIndex)];
}

void TComboBox::SetText(const std::string& Value) {
  const auto& List = Items();
  for (std::size_t i = 0; i < List.size(); ++i) {
    if (SameText(List[i], Value)) {
      SetItemIndex(static_cast<int>(i));
      return;
    }
  }
  SetItemIndex(-1);
}

// Sets the field directly instead of calling SetItemIndex, and does so before OnChange so that the
// handler reads the new selection. Picking the current item again still raises OnChange.
void TComboBox::UserSelected(int Value) {
  if (Value < 0 || Value >= static_cast<int>(Items().size())) Value = -1;
  // The back end already shows the pick, so nothing is sent back to it.
  FItemIndex = Value;
  RunGuarded(OnChange, this);
}

TButton::TButton(TForm* AForm, const TControlRow& ARow, int AIndex) : TControl(AForm, ARow, AIndex) {}

void TButton::Click() {
  // An exception from OnClick skips the next line, so a failed handler leaves the dialog open;
  // WndProc catches it. The button's result is read after the handler, which may therefore change
  // it, and a non-zero one replaces any result the handler gave the form.
  if (OnClick.Assigned()) OnClick(this);
  if (FModalResult != mrNone) Form()->SetModalResult(FModalResult);
}

// --- Form -------------------------------------------------------------------

TForm::TForm(TComponent* AOwner, const TFormTable& Table) : TComponent(AOwner), FTable(Table) {
  // Each control's Index is its row number and also its place in FControls; the back end's reports
  // and WM_COMMAND rely on the two being equal.
  for (std::size_t i = 0; i < FTable.Controls.size(); ++i) {
    const TControlRow& Row = FTable.Controls[i];
    int Index = static_cast<int>(i);
    TControl* Control = nullptr;
    switch (Row.Kind) {
      case TControlKind::Label:
        Control = new TLabel(this, Row, Index);
        break;
      case TControlKind::ComboBox:
        if (Row.Style != csDropDownList) throw Exception("Combo box '" + Row.Name + "': only drop-down lists are supported");
        Control = new TComboBox(this, Row, Index);
        break;
      case TControlKind::Button:
        Control = new TButton(this, Row, Index);
        break;
    }
    FControls.push_back(Control);
  }
}

TForm::~TForm() {
  // Destroying the window brings WM_NCDESTROY to StdWndProc, which still needs this object to
  // clear its fields and tell the back end.
  if (FHandle) DestroyWindow(FHandle);
}

TControl* TForm::Controls(int Index) const {
  if (Index < 0 || Index >= ControlCount())
    throw Exception("List index out of bounds (" + IntToStr(Index) + ")");
  return FControls[static_cast<std::size_t>(Index)];
}

TControl* TForm::FindControl(const std::string& Name) const {
  for (TControl* Control : FControls)
    if (SameText(Control->Name(), Name)) return Control;
  return nullptr;
}

void TForm::MissingControl(const std::string& Name) {
  throw Exception("Control '" + Name + "' not found");
}

TForm* TForm::FromHandle(HWND Wnd) {
  // The user data is a TForm pointer only in windows that run StdWndProc; in another window it
  // could be any value, so the procedure is compared before the cast.
  if (!Wnd || GetWindowLongA(Wnd, GWL_WNDPROC) != reinterpret_cast<LONG_PTR>(&TForm::StdWndProc)) return nullptr;
  return reinterpret_cast<TForm*>(GetWindowLongA(Wnd, GWL_USERDATA));
}

LRESULT TForm::StdWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto* Form = reinterpret_cast<TForm*>(GetWindowLongA(Wnd, GWL_USERDATA));
  // Messages sent while CreateWindowExA is still running arrive before HandleNeeded has stored the
  // pointer, and others may come after WM_NCDESTROY has cleared it.
  if (!Form) return DefWindowProcA(Wnd, Msg, WParam, LParam);
  // Cuts the link in both directions, so FromHandle no longer finds the form and a later Show
  // makes a new window.
  if (Msg == WM_NCDESTROY) {
    SetWindowLongA(Wnd, GWL_USERDATA, 0);
    Form->FHandle = 0;
    Form->FVisible = false;
    Backend().DestroyForm(Wnd);
    return 0;
  }
  return Form->WndProc(Msg, WParam, LParam);
}

LRESULT TForm::WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_COMMAND: {
      int Index = static_cast<int>(WParam & 0xFFFF);
      auto* Button = Index < ControlCount() ? dynamic_cast<TButton*>(FControls[static_cast<std::size_t>(Index)]) : nullptr;
      if (Button && ((WParam >> 16) & 0xFFFF) == BN_CLICKED) {
        try {
          // Exceptions stop here and go to the error box, so a failing handler does not unwind
          // through the message dispatch and end a modal loop.
          Button->Click();
        } catch (...) {
          Application->HandleException(Button);
        }
      }
      return 0;
    }
    case WM_CLOSE:
      Close();
      return 0;
    case WM_ENABLE:
      // Arrives when EnableWindow changes the window, as when another form's ShowModal disables
      // it. The user reports below are ignored while FEnabled is false.
      FEnabled = WParam != 0;
      Backend().EnableForm(FHandle, FEnabled);
      return 0;
    default:
      return DefWindowProcA(FHandle, Msg, WParam, LParam);
  }
}

void TForm::HandleNeeded() {
  if (FHandle) return;
  WNDCLASSA Class{};
  // The class is shared by all forms, so only the first window made registers it.
  if (!GetClassInfoA(0, FormClassName, &Class)) {
    Class = WNDCLASSA{};
    Class.lpfnWndProc = &TForm::StdWndProc;
    Class.lpszClassName = FormClassName;
    RegisterClassA(&Class);
  }
  const TFormRow& Row = FTable.Form;
  DWORD Style = WS_POPUP | WS_CAPTION | (Row.BorderIcons.Contains(biSystemMenu) ? WS_SYSMENU : 0);
  DWORD ExStyle = Row.BorderStyle == bsDialog ? WS_EX_DLGMODALFRAME : 0;
  if (!FEnabled) Style |= WS_DISABLED;
  HWND Wnd = CreateWindowExA(ExStyle, FormClassName, Row.Caption.c_str(), Style, CW_USEDEFAULT, CW_USEDEFAULT,
                             Row.ClientWidth, Row.ClientHeight, 0, 0, 0, nullptr);
  if (!Wnd) throw Exception("Error creating window for form '" + Name() + "'");
  SetWindowLongA(Wnd, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
  FHandle = Wnd;
}

void TForm::ControlChanged(const TControl* Control) {
  // Without a window there is nothing to update; Show sends the current selections later.
  if (!FHandle) return;
  TControlState State;
  if (auto* Box = dynamic_cast<const TComboBox*>(Control)) State.ItemIndex = Box->ItemIndex();
  Backend().UpdateFormControl(FHandle, Control->Index(), State);
}

void TForm::Show() {
  HandleNeeded();
  if (FVisible) return;
  // One state per control, indexed as in the table; labels and buttons keep the default state.
  std::vector<TControlState> States(FControls.size());
  for (std::size_t i = 0; i < FControls.size(); ++i)
    if (auto* Box = dynamic_cast<const TComboBox*>(FControls[i])) States[i].ItemIndex = Box->ItemIndex();
  FVisible = true;
  ShowWindow(FHandle, SW_SHOW);
  Backend().ShowForm(FHandle, FTable, States);
}

void TForm::Hide() {
  if (!FVisible) return;
  FVisible = false;
  if (!FHandle) return;
  ShowWindow(FHandle, SW_HIDE);
  Backend().HideForm(FHandle);
}

void TForm::Close() {
  // Only sets the result: the modal loop sees it and ShowModal's guard hides the form.
  if (FModal)
    FModalResult = mrCancel;
  else
    Hide();
}

void TForm::DoCreate() {
  if (FCreated) return;
  // Set before the handler runs, so neither a nested call nor one after a failure runs OnCreate
  // again.
  FCreated = true;
  RunGuarded(OnCreate, this);
}

namespace {

struct DisabledWindows {
  HWND Except;
  std::vector<HWND> List;
};

BOOL DisableOne(HWND Wnd, LPARAM Param) {
  auto* Windows = reinterpret_cast<DisabledWindows*>(Param);
  // Windows that are already disabled are left out, so the end of this dialog does not enable a
  // window that an outer dialog had disabled.
  if (Wnd != Windows->Except && IsWindowVisible(Wnd) && IsWindowEnabled(Wnd)) Windows->List.push_back(Wnd);
  return TRUE;
}

}  // namespace

TModalResult TForm::ShowModal() {
  if (FVisible || !FEnabled || FModal) throw Exception("Cannot make a visible window modal");
  // The window must exist before the list is made, because its handle is what keeps this form from
  // being disabled with the others.
  HandleNeeded();

  // The program's other visible windows take no input while this one is up.
  DisabledWindows Others{FHandle, {}};
  EnumThreadWindows(GetCurrentThreadId(), &DisableOne, reinterpret_cast<LPARAM>(&Others));
  for (HWND Wnd : Others.List) EnableWindow(Wnd, FALSE);

  bool TookQuit = false;
  struct Restore {
    TForm* Form;
    DisabledWindows& Others;
    bool& TookQuit;
    // Runs on a normal return and also when an exception leaves the loop, so the other windows do
    // not stay disabled. Some of them may have been destroyed meanwhile, hence the IsWindow check.
    ~Restore() {
      Form->Hide();
      for (HWND Wnd : Others.List)
        if (IsWindow(Wnd)) EnableWindow(Wnd, TRUE);
      Form->FModal = false;
      // A quit answered by closing this dialog must not close every later
      // one; a quit from outside goes on to the loops below, up to the main
      // one, and the program ends.
      if (TookQuit) {
        if (Application->Ending())
          PostQuitMessage(0);
        else
          Application->ClearTerminated();
      }
    }
  } Guard{this, Others, TookQuit};

  FModal = true;
  FModalResult = mrNone;
  Show();
  while (FModalResult == mrNone) {
    // Also covers an application that was terminated before the loop began. TookQuit then stays
    // false, and the guard leaves the mark alone for whoever set it.
    if (Application->Terminated()) {
      FModalResult = mrCancel;
      break;
    }
    if (!ModalLoopStep()) continue;
    // Looked at only after a message was handled, so it records a quit that arrived during this
    // loop. The next turn then ends the dialog with mrCancel.
    if (!TookQuit && Application->Terminated()) TookQuit = true;
  }
  return FModalResult;
}

// One turn of the modal loop: handles one message if any is waiting (true),
// otherwise lets the back end act or waits for something to arrive (false).
bool TForm::ModalLoopStep() {
  MSG Msg;
  if (PeekMessageA(&Msg, 0, 0, 0, PM_NOREMOVE)) {
    // One message is waiting, so this takes it without waiting; a WM_QUIT
    // marks the application terminated.
    Application->HandleMessage();
    return true;
  }
  // FormIdle may itself set the result. Waiting after that would keep a finished dialog up until
  // some other message arrived.
  if (Backend().FormIdle(FHandle) || FModalResult != mrNone) return false;
  WaitMessage();
  return false;
}

void TForm::PressButton(TButton* Button) {
  // Posted rather than called, so the click handler runs from the message loop and not inside the
  // back end's key report.
  PostMessageA(FHandle, WM_COMMAND, CommandParam(static_cast<WORD>(Button->Index()), BN_CLICKED), 0);
}

void TForm::UserSelected(int Control, int ItemIndex) {
  if (!FVisible || !FEnabled || Control < 0 || Control >= ControlCount()) return;
  if (auto* Box = dynamic_cast<TComboBox*>(FControls[static_cast<std::size_t>(Control)])) Box->UserSelected(ItemIndex);
}

bool TForm::UserKey(BYTE Key, TShiftState Shift) {
  if (!FVisible || !FEnabled) return false;
  bool Alt = Shift.Contains(ssAlt), Ctrl = Shift.Contains(ssCtrl);
  // The first matching button in table order wins. Shift is not looked at, so Shift+Enter counts
  // as Enter. Mnemonic returns upper case, matching the key codes: Alt+X presses "E&xit", and a
  // caption without a mnemonic gives 0, which equals no letter or digit.
  for (TControl* Control : FControls) {
    auto* Button = dynamic_cast<TButton*>(Control);
    if (!Button) continue;
    bool Hit = false;
    if (Key == VK_RETURN && !Alt && !Ctrl) Hit = Button->Default();
    else if (Key == VK_ESCAPE && !Alt && !Ctrl) Hit = Button->Cancel();
    else if (Alt && !Ctrl && ((Key >= 'A' && Key <= 'Z') || (Key >= '0' && Key <= '9'))) Hit = Mnemonic(Button->Caption()) == Key;
    if (Hit) {
      PressButton(Button);
      return true;
    }
  }
  return false;
}

// --- Reports from the back end ------------------------------------------------

void FormItemChosen(HWND Form, int Control, int ItemIndex) {
  if (TForm* F = TForm::FromHandle(Form)) F->UserSelected(Control, ItemIndex);
}

void FormButtonPressed(HWND Form, int Control) {
  TForm* F = TForm::FromHandle(Form);
  // The range check must come before Controls, which raises an exception for a bad index.
  if (!F || !F->Visible() || !F->Enabled() || Control < 0 || Control >= F->ControlCount()) return;
  if (!dynamic_cast<TButton*>(F->Controls(Control))) return;
  PostMessageA(Form, WM_COMMAND, CommandParam(static_cast<WORD>(Control), BN_CLICKED), 0);
}

bool FormKeyPressed(HWND Form, BYTE Key, TShiftState Shift) {
  TForm* F = TForm::FromHandle(Form);
  return F && F->UserKey(Key, Shift);
}

void FormCloseRequested(HWND Form) {
  TForm* F = TForm::FromHandle(Form);
  // Goes through WM_CLOSE so that a derived form's WndProc can handle the request before Close
  // does. A form disabled by another dialog ignores it.
  if (F && F->Visible() && F->Enabled()) PostMessageA(Form, WM_CLOSE, 0, 0);
}
