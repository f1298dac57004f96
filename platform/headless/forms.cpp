/*
 * Keeps a record of each form the form core shows and turns a test's actions into the reports a
 * real user would cause. The Backend functions maintain one KnownForm per window: showing creates
 * or refreshes it, updating, hiding and enabling change it, and destroying freezes its last look.
 * Views are built from that record on demand. The Headless actions look the form up, turn a
 * control's name into its table index where one is given, and call the matching Form function. All
 * of it shares one Recorder without a lock.
 */
#include "platform/headless/forms.h"

#include <deque>
#include <map>
#include <stdexcept>

#include "platform/forms/forms_backend.h"

namespace {

struct KnownForm {
  // Borrowed from the caller of BackendShowForm, and null once the form is destroyed, so check
  // Destroyed before following it.
  const TFormTable* Table = nullptr;
  std::vector<TControlState> State;
  bool Visible = false;
  bool Enabled = true;
  bool Destroyed = false;
  unsigned long ShowOrder = 0;
  HeadlessFormView Final;  // how it looked when destroyed; Table is gone then
};

struct Recorder {
  std::map<HWND, KnownForm> Forms;
  std::vector<HeadlessFormView> Shown;
  std::deque<HeadlessFormStep> Steps;
  int UndrivenIdles = 0;
  unsigned long Shows = 0;
};

Recorder& Rec() {
  static Recorder R;
  return R;
}

KnownForm& Known(HWND Form) {
  // Looked up with find, because operator[] would quietly add an entry with a null Table that
  // ViewOf would then follow.
  auto It = Rec().Forms.find(Form);
  if (It == Rec().Forms.end()) throw std::out_of_range("headless forms: unknown form " + std::to_string(Form));
  return It->second;
}

// A form the user can still reach.
KnownForm& Alive(HWND Form) {
  KnownForm& K = Known(Form);
  if (K.Destroyed) throw std::out_of_range("headless forms: form " + std::to_string(Form) + " is destroyed");
  return K;
}

// Builds the view afresh from the table and the current state, except for a destroyed form, whose
// Table is null and whose stored Final is returned.
HeadlessFormView ViewOf(HWND Form, const KnownForm& K) {
  if (K.Destroyed) return K.Final;
  HeadlessFormView View;
  View.Form = Form;
  View.Caption = K.Table->Form.Caption;
  View.Visible = K.Visible;
  View.Enabled = K.Enabled;
  for (std::size_t i = 0; i < K.Table->Controls.size(); ++i) {
    const TControlRow& Row = K.Table->Controls[i];
    View.Names.push_back(Row.Name);
    if (Row.Kind == TControlKind::ComboBox) {
      int Index = K.State[i].ItemIndex;
      // An index outside the item list reads as no selection: with 3 items, 0 to 2 give a text,
      // while -1 and 3 give "".
      View.Texts.push_back(Index >= 0 && Index < static_cast<int>(Row.Items.size()) ? Row.Items[static_cast<std::size_t>(Index)] : "");
    } else {
      View.Texts.push_back(Row.Caption);
    }
  }
  return View;
}

int ControlIndex(const KnownForm& K, const std::string& Name) {
  for (std::size_t i = 0; i < K.Table->Controls.size(); ++i)
    if (K.Table->Controls[i].Name == Name) return static_cast<int>(i);
  throw std::out_of_range("headless forms: no control " + Name);
}

}  // namespace

const std::string& HeadlessFormView::Text(const std::string& Name) const {
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (Names[i] == Name) return Texts[i];
  throw std::out_of_range("headless forms: no control " + Name);
}

// --- The seam -----------------------------------------------------------------

void BackendShowForm(HWND Form, const TFormTable& Table, const std::vector<TControlState>& State) {
  KnownForm& K = Rec().Forms[Form];
  K.Table = &Table;
  K.State = State;
  // ViewOf reads State[i] for each combo box row of the table, so a short State is padded with
  // entries whose ItemIndex is -1.
  K.State.resize(Table.Controls.size());
  K.Visible = true;
  K.ShowOrder = ++Rec().Shows;
  Rec().Shown.push_back(ViewOf(Form, K));
}

void BackendUpdateFormControl(HWND Form, int Control, const TControlState& State) {
  auto It = Rec().Forms.find(Form);
  // Updates for a form never shown, or for an index outside State, are dropped without an error.
  if (It == Rec().Forms.end() || Control < 0 || Control >= static_cast<int>(It->second.State.size())) return;
  It->second.State[static_cast<std::size_t>(Control)] = State;
}

void BackendHideForm(HWND Form) {
  auto It = Rec().Forms.find(Form);
  if (It != Rec().Forms.end()) It->second.Visible = false;
}

void BackendEnableForm(HWND Form, bool Enabled) {
  auto It = Rec().Forms.find(Form);
  if (It != Rec().Forms.end()) It->second.Enabled = Enabled;
}

void BackendDestroyForm(HWND Form) {
  auto It = Rec().Forms.find(Form);
  if (It == Rec().Forms.end() || It->second.Destroyed) return;
  It->second.Visible = false;
  // The view must be taken before Destroyed is set and Table cleared: afterwards ViewOf would just
  // return the still empty Final.
  It->second.Final = ViewOf(Form, It->second);
  It->second.Destroyed = true;
  It->second.Table = nullptr;
}

bool BackendFormIdle(HWND Form) {
  Recorder& R = Rec();
  if (R.Steps.empty()) {
    ++R.UndrivenIdles;
    FormCloseRequested(Form);
    return true;
  }
  // The step leaves the queue before it runs, so a step that opens another modal loop lets that
  // loop take the next step instead of repeating this one.
  HeadlessFormStep Step = std::move(R.Steps.front());
  R.Steps.pop_front();
  Step(Form);
  return true;
}

// --- For tests ------------------------------------------------------------------

std::vector<HeadlessFormView> HeadlessShownForms() { return Rec().Shown; }

HeadlessFormView HeadlessForm(HWND Form) { return ViewOf(Form, Known(Form)); }

std::vector<HWND> HeadlessVisibleForms() {
  // Keyed by ShowOrder, so the map sorts by latest show: forms shown as A, B, then A again have
  // orders 3 and 2 and come out as B, A.
  std::map<unsigned long, HWND> Ordered;
  for (const auto& [Form, K] : Rec().Forms)
    if (K.Visible) Ordered[K.ShowOrder] = Form;
  std::vector<HWND> List;
  for (const auto& [Order, Form] : Ordered) List.push_back(Form);
  return List;
}

void HeadlessSelect(HWND Form, const std::string& Name, int ItemIndex) {
  KnownForm& K = Alive(Form);
  // The name is resolved before the visibility check, so an unknown control raises even on a
  // hidden or disabled form.
  int Control = ControlIndex(K, Name);
  // A user can only pick on a form that takes input.
  if (!K.Visible || !K.Enabled) return;
  // Recorded before the report, so code that runs inside FormItemChosen already sees the new item
  // through HeadlessForm.
  K.State[static_cast<std::size_t>(Control)].ItemIndex = ItemIndex;
  FormItemChosen(Form, Control, ItemIndex);
}

void HeadlessSelectText(HWND Form, const std::string& Name, const std::string& Text) {
  KnownForm& K = Alive(Form);
  const auto& Items = K.Table->Controls[static_cast<std::size_t>(ControlIndex(K, Name))].Items;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    if (Items[i] == Text) {
      HeadlessSelect(Form, Name, static_cast<int>(i));
      return;
    }
  }
  throw std::out_of_range("headless forms: no item " + Text + " in " + Name);
}

void HeadlessPress(HWND Form, const std::string& Name) {
  KnownForm& K = Alive(Form);
  FormButtonPressed(Form, ControlIndex(K, Name));
}

bool HeadlessKey(HWND Form, BYTE Key, bool Alt) {
  Alive(Form);
  return FormKeyPressed(Form, Key, Alt ? TShiftState{ssAlt} : TShiftState{});
}

void HeadlessClose(HWND Form) {
  Alive(Form);
  FormCloseRequested(Form);
}

void AddHeadlessFormStep(HeadlessFormStep Step) { Rec().Steps.push_back(std::move(Step)); }

int HeadlessUndrivenIdles() { return Rec().UndrivenIdles; }

// Shows is not reset: surviving forms keep their ShowOrder, and a restarted count could give two
// visible forms the same key in HeadlessVisibleForms, losing one.
void ClearHeadlessForms() {
  Recorder& R = Rec();
  R.Shown.clear();
  R.Steps.clear();
  R.UndrivenIdles = 0;
  for (auto It = R.Forms.begin(); It != R.Forms.end();) {
    if (It->second.Destroyed)
      It = R.Forms.erase(It);
    else
      ++It;
  }
}
