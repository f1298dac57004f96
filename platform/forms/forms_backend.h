// What a back end supplies for forms, and what it reports back.
//
// The back end draws a form from its declarative table (TFormTable: kind,
// name, caption, position, size, bold font, items, tab order, default and
// cancel of each control) plus each control's current state, and reports
// what the user does through the Form... functions at the end, on the
// form's thread. Controls are named by their index in the table.
#pragma once

#include <vector>

#include "platform/classes/classes.h"
#include "platform/forms/forms.h"

// The part of a control's state that can change while the form exists.
struct TControlState {
  int ItemIndex = -1;  // combo boxes: the selected item, -1 for none
};

// Shows window Form, built from Table with State (one entry per control, in
// table order), in front of the program's other windows. Table stays valid
// until BackendDestroyForm.
void BackendShowForm(HWND Form, const TFormTable& Table, const std::vector<TControlState>& State);

// Control number Control of a shown form changed from code.
void BackendUpdateFormControl(HWND Form, int Control, const TControlState& State);

// Hides window Form; it may be shown again.
void BackendHideForm(HWND Form);

// A disabled form takes no input from the user.
void BackendEnableForm(HWND Form, bool Enabled);

// Window Form is gone; the back end drops what it keeps for it.
void BackendDestroyForm(HWND Form);

// Called by the modal loop of Form when the thread's queue is empty, just
// before it waits. Returns true when the back end has acted on the form (so
// the loop looks again before waiting). A desktop back end returns false;
// the headless one lets a test act here.
bool BackendFormIdle(HWND Form);

// Reports, supplied by the form core. Each is ignored for a window that is
// not a form, and for a form that is hidden or disabled.

// The user picked item ItemIndex of combo box Control; takes effect at once.
void FormItemChosen(HWND Form, int Control, int ItemIndex);

// The user pressed button Control; its click runs when the thread's loop
// dispatches the posted command.
void FormButtonPressed(HWND Form, int Control);

// The user pressed Key with Shift held. Enter presses the default button,
// Esc the cancel button, Alt with a caption's mnemonic letter that button.
// Returns true when the form used the key.
bool FormKeyPressed(HWND Form, BYTE Key, TShiftState Shift);

// The user (or the window manager) asked to close the window: posts
// WM_CLOSE to it.
void FormCloseRequested(HWND Form);
