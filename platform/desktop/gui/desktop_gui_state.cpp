/*
 * Keeps the latest facts about the user's attention in one object, which the note functions
 * overwrite and the getters copy out. Nothing is queued or signalled, so a reader sees only the
 * newest value.
 */
#include "platform/desktop/gui/desktop_gui_state.h"

#include <algorithm>
#include <vector>

namespace {

// Touched on the GUI thread only.
struct GuiState {
  std::optional<DesktopTrayClick> LastClick;
  std::uint64_t TurnAways = 0;
  std::vector<HWND> ShownForms;  // the one on top last
  HWND FocusedForm = 0;
  std::optional<POINT> HostClick;
};

GuiState& State() {
  static auto* S = new GuiState;  // lives as long as the process
  return *S;
}

}  // namespace

void DesktopNoteTrayClick(const DesktopTrayClick& Click) { State().LastClick = Click; }

std::optional<DesktopTrayClick> DesktopLastTrayClick() { return State().LastClick; }

void DesktopUserTurnedAway() { ++State().TurnAways; }

std::uint64_t DesktopTurnAwayCount() { return State().TurnAways; }

void DesktopNoteFormShown(HWND Form) {
  // Removing the form first keeps it listed once and moves it to the top: with A, B shown, showing
  // A again gives B, A. This also clears A's focus until it is noted again.
  DesktopNoteFormHidden(Form);
  State().ShownForms.push_back(Form);
}

void DesktopNoteFormHidden(HWND Form) {
  auto& S = State().ShownForms;
  S.erase(std::remove(S.begin(), S.end(), Form), S.end());
  if (State().FocusedForm == Form) State().FocusedForm = 0;
}

void DesktopNoteFormFocus(HWND Form, bool Focused) {
  if (Focused)
    State().FocusedForm = Form;
  else if (State().FocusedForm == Form)
    State().FocusedForm = 0;
}

HWND DesktopTopForm() { return State().ShownForms.empty() ? 0 : State().ShownForms.back(); }

HWND DesktopActiveForm() { return State().FocusedForm; }

void DesktopNoteHostClickPosition(POINT At) { State().HostClick = At; }

std::optional<POINT> DesktopHostClickPosition() { return State().HostClick; }
