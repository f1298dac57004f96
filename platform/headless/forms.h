// Headless forms: every form shown is recorded, and tests act on forms as a
// user would: pick items, press buttons and keys, ask to close.
//
// A modal loop that runs out of messages calls on the back end before it
// waits. The back end then runs the next step the test queued with
// AddHeadlessFormStep, given the form of that loop. When no step is left it
// asks that form to close (as a user giving up would) and counts it in
// HeadlessUndrivenIdles, so that a test that runs out of steps ends instead
// of hanging. Everything here runs on the forms' (main) thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/types/wintypes.h"

// A form as the back end shows it: one text per control in table order (a
// combo box's selected item or "", a label's or button's caption).
struct HeadlessFormView {
  HWND Form = 0;
  std::string Caption;
  std::vector<std::string> Names;
  std::vector<std::string> Texts;
  bool Visible = false;
  bool Enabled = true;

  // The text of the control named Name; raises std::out_of_range if none.
  const std::string& Text(const std::string& Name) const;
};

// Every show of a form, as it looked when shown, oldest first.
std::vector<HeadlessFormView> HeadlessShownForms();
// A form as it looks now (after destruction: as it looked last).
HeadlessFormView HeadlessForm(HWND Form);
// The forms visible now, in the order they were shown.
std::vector<HWND> HeadlessVisibleForms();

// User actions on the control named Name. Each raises std::out_of_range for
// a form or control the back end does not know.
void HeadlessSelect(HWND Form, const std::string& Name, int ItemIndex);
// Picks the item whose text is exactly Text.
void HeadlessSelectText(HWND Form, const std::string& Name, const std::string& Text);
void HeadlessPress(HWND Form, const std::string& Name);
// Returns whether the form used the key.
bool HeadlessKey(HWND Form, BYTE Key, bool Alt = false);
void HeadlessClose(HWND Form);

using HeadlessFormStep = std::function<void(HWND Form)>;
void AddHeadlessFormStep(HeadlessFormStep Step);
int HeadlessUndrivenIdles();

// Forgets the records, the steps and the count (not the forms that exist).
void ClearHeadlessForms();
