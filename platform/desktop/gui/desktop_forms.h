// The form piece of the desktop back end: draws forms from their table and
// reports the user's actions to the form core (forms_backend.h). It keeps the
// shown-forms facts of desktop_gui_state.h up to date. No toolkit types.
#pragma once

#include <memory>
#include <vector>

#include "platform/forms/forms_backend.h"

class DesktopForms {
 public:
  virtual ~DesktopForms() = default;
  // As BackendShowForm ... BackendDestroyForm; GUI thread.
  virtual void Show(HWND Form, const TFormTable& Table, const std::vector<TControlState>& State) = 0;
  virtual void Update(HWND Form, int Control, const TControlState& State) = 0;
  virtual void Hide(HWND Form) = 0;
  virtual void Enable(HWND Form, bool Enabled) = 0;
  virtual void Destroy(HWND Form) = 0;
};

// The toolkit's forms (desktop_gtk_forms.cpp).
std::unique_ptr<DesktopForms> MakeGtkForms();
