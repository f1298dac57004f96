/*
 * Drives forms built from a small control table through a headless back end and checks selection
 * rules, events, keys, message dispatch and window lifetime. ShowModal blocks until its dialog
 * ends, so a test queues steps with AddHeadlessFormStep first; they run inside that call, one
 * after another, and act as the user. Results are read from the form objects and from what the
 * back end recorded. That record, the terminated flag and the thread's message queue outlive a
 * test, so the fixture clears them before the next one and afterwards checks that no dialog ran
 * out of steps.
 */
#include <gtest/gtest.h>

#include "platform/classes/application.h"
#include "platform/forms/forms.h"
#include "platform/forms/forms_backend.h"
#include "platform/headless/forms.h"
#include "platform/headless/msgbox.h"
#include "platform/messages/messages.h"

namespace {

// Tests rely on the order of Controls: the label comes first, so the combo box has index 1
// although its TabOrder is 0, and Controls[3] is btnOther.
TFormTable SmallTable() {
  TFormTable T;
  T.Form.Caption = "Small";
  T.Form.BorderStyle = bsDialog;
  T.Form.BorderIcons = TBorderIcons{};
  T.Form.ClientWidth = 100;
  T.Form.ClientHeight = 50;
  TControlRow Box;
  Box.Kind = TControlKind::ComboBox;
  Box.Name = "cbColour";
  Box.TabOrder = 0;
  // "Green" and "green" differ in case alone, so a lookup that ignores case must choose between
  // indexes 1 and 3. \xC1 lies outside ASCII, which makes case folding of accented letters
  // testable too.
  Box.Items = {"Red", "Green", "\xC1gua", "green"};
  TControlRow Ok;
  Ok.Kind = TControlKind::Button;
  Ok.Name = "btnOk";
  Ok.TabOrder = 1;
  Ok.Caption = "&Ok";
  Ok.Default = true;
  TControlRow Other;
  Other.Kind = TControlKind::Button;
  Other.Name = "btnOther";
  Other.TabOrder = 2;
  // "&&" is a literal ampersand and "&C" marks the mnemonic, so C presses this button and F does
  // not.
  Other.Caption = "Fish && &Chips";
  TControlRow Label;
  Label.Kind = TControlKind::Label;
  Label.Name = "lblColour";
  Label.Caption = "Colour";
  T.Controls = {Label, Box, Ok, Other};
  return T;
}

// A form with counters on its events; Ok closes it with mrOk.
class TSmallForm : public TForm {
 public:
  // The base class makes the controls from the table before the lookups by name run. The form owns
  // them, so these pointers must not be deleted and end with the form.
  explicit TSmallForm(TComponent* AOwner = nullptr) : TForm(AOwner, SmallTable()) {
    Box = Control<TComboBox>("cbColour");
    Ok = Control<TButton>("btnOk");
    Other = Control<TButton>("btnOther");
    Ok->OnClick = TNotifyEvent::Bind<&TSmallForm::OkClick>(this);
    Other->OnClick = TNotifyEvent::Bind<&TSmallForm::OtherClick>(this);
  }
  void OkClick(TObject*) {
    ++OkClicks;
    // The click is counted before the throw, so failed clicks show up in OkClicks. The throw also
    // skips SetModalResult, which leaves the dialog open.
    if (FailOk) throw Exception("Ok failed");
    SetModalResult(mrOk);
  }
  void OtherClick(TObject*) { ++OtherClicks; }

  TComboBox* Box;
  TButton* Ok;
  TButton* Other;
  int OkClicks = 0;
  int OtherClicks = 0;
  bool FailOk = false;
};

class forms_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearHeadlessForms();
    ClearHeadlessMessageBoxes();
    Application->ClearTerminated();
    MSG Msg;
    // A WM_QUIT left over from an earlier test would otherwise end the next dialog at once.
    while (PeekMessageA(&Msg, 0, 0, 0, PM_REMOVE)) {
    }
  }
  // A dialog that goes idle with no step left is closed and counted, so a forgotten step fails
  // here instead of hanging the run.
  void TearDown() override { EXPECT_EQ(HeadlessUndrivenIdles(), 0) << "a dialog ran out of test steps"; }
};

TEST_F(forms_test, combo_box_selection_rules) {
  TSmallForm Form;
  struct Case {
    int Index;
    int Expected;
  } Indexes[] = {{0, 0}, {3, 3}, {4, -1}, {-1, -1}, {-5, -1}, {2, 2}, {1000, -1}};
  // Valid indexes are 0 to 3. Index 4 follows a successful 3, so the expected -1 shows that a bad
  // index clears the selection rather than keeping the old one.
  for (auto C : Indexes) {
    Form.Box->SetItemIndex(C.Index);
    EXPECT_EQ(Form.Box->ItemIndex(), C.Expected) << C.Index;
  }
  struct TextCase {
    const char* Text;
    int Expected;
  } Texts[] = {{"Red", 0}, {"GREEN", 1}, {"green", 1}, {"\xE1GUA", 2}, {"Gree", -1}, {"", -1}, {" Red", -1}};
  // The whole text must match, ignoring case, and the first match wins: "green" gives 1, not 3,
  // while "Gree" and " Red" give -1.
  for (auto C : Texts) {
    Form.Box->SetText(C.Text);
    EXPECT_EQ(Form.Box->ItemIndex(), C.Expected) << C.Text;
    // Text returns the item's own spelling, so "GREEN" reads back as "Green", and unmatched text
    // is dropped.
    EXPECT_EQ(Form.Box->Text(), C.Expected < 0 ? "" : Form.Box->Items()[C.Expected]);
  }
}

TEST_F(forms_test, controls_are_made_from_the_table_and_owned_by_the_form) {
  TSmallForm Form;
  ASSERT_EQ(Form.ControlCount(), 4);
  EXPECT_EQ(Form.ComponentCount(), 4);
  EXPECT_EQ(Form.Controls(0)->Name(), "lblColour");
  EXPECT_EQ(Form.Box->Index(), 1);
  EXPECT_EQ(Form.Box->Owner(), &Form);
  EXPECT_TRUE(Form.Ok->Default());
  EXPECT_EQ(Form.FindControl("nothing"), nullptr);
  // A name that exists under another control type throws, whereas FindControl answers an unknown
  // name with null.
  EXPECT_THROW(Form.Control<TComboBox>("btnOk"), Exception);
}

TEST_F(forms_test, on_create_runs_once_and_its_failure_goes_to_the_error_box) {
  TSmallForm Form;
  int Runs = 0;
  // The handler is a plain function plus a data pointer, so the lambda captures nothing and
  // reaches Runs through Data.
  Form.OnCreate = {[](void* Data, TObject*) {
                     ++*static_cast<int*>(Data);
                     throw Exception("Invalid data type for 'ComPort'");
                   },
                   &Runs};
  Form.DoCreate();
  // The failed first run still counts as the one run: no second call of the handler and no second
  // box.
  Form.DoCreate();
  EXPECT_EQ(Runs, 1);
  auto Boxes = HeadlessMessageBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Invalid data type for 'ComPort'");
  EXPECT_EQ(Boxes[0].Caption, "Quorvane");
  EXPECT_EQ(Boxes[0].Type, MB_OK | MB_ICONERROR);
}

TEST_F(forms_test, show_modal_shows_the_current_state_and_ends_with_the_button_result) {
  TSmallForm Form;
  Form.Box->SetText("green");
  AddHeadlessFormStep([&](HWND Wnd) {
    EXPECT_EQ(Wnd, Form.Handle());
    HeadlessSelect(Wnd, "cbColour", 2);
  });
  AddHeadlessFormStep([](HWND Wnd) { HeadlessPress(Wnd, "btnOk"); });
  EXPECT_EQ(Form.ShowModal(), mrOk);
  EXPECT_FALSE(Form.Visible());
  EXPECT_EQ(Form.Box->ItemIndex(), 2);
  auto Shown = HeadlessShownForms();
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].Caption, "Small");
  // Texts are in table order with their ampersands kept. "Green" is the selection at the moment of
  // showing; the step's change to index 2 comes later.
  EXPECT_EQ(Shown[0].Texts, (std::vector<std::string>{"Colour", "Green", "&Ok", "Fish && &Chips"}));
  EXPECT_FALSE(HeadlessForm(Form.Handle()).Visible);
  EXPECT_TRUE(HeadlessVisibleForms().empty());
}

TEST_F(forms_test, selection_made_by_code_while_shown_reaches_the_back_end) {
  TSmallForm Form;
  AddHeadlessFormStep([&](HWND Wnd) {
    Form.Box->SetItemIndex(0);
    EXPECT_EQ(HeadlessForm(Wnd).Text("cbColour"), "Red");
    // Index 9 is out of range, so the back end must be told to blank the text as well.
    Form.Box->SetItemIndex(9);
    EXPECT_EQ(HeadlessForm(Wnd).Text("cbColour"), "");
    HeadlessPress(Wnd, "btnOk");
  });
  EXPECT_EQ(Form.ShowModal(), mrOk);
}

TEST_F(forms_test, keys_press_the_default_button_and_mnemonics_esc_does_nothing) {
  TSmallForm Form;
  AddHeadlessFormStep([&](HWND Wnd) {
    EXPECT_FALSE(HeadlessKey(Wnd, VK_ESCAPE));  // no cancel button
    // K occurs in "&Ok", but the letter after the ampersand is O.
    EXPECT_FALSE(HeadlessKey(Wnd, 'K', true));  // no such mnemonic
    EXPECT_FALSE(HeadlessKey(Wnd, 'F', true));  // "&&" is a plain ampersand
    EXPECT_TRUE(HeadlessKey(Wnd, 'C', true));
  });
  AddHeadlessFormStep([&](HWND Wnd) {
    // Checked in a step of its own, by which time the click caused by the key has been handled.
    EXPECT_EQ(Form.OtherClicks, 1);
    EXPECT_EQ(Form.OkClicks, 0);
    EXPECT_TRUE(HeadlessKey(Wnd, VK_RETURN));
  });
  EXPECT_EQ(Form.ShowModal(), mrOk);
  EXPECT_EQ(Form.OkClicks, 1);

  AddHeadlessFormStep([](HWND Wnd) { EXPECT_TRUE(HeadlessKey(Wnd, 'O', true)); });
  EXPECT_EQ(Form.ShowModal(), mrOk);
  EXPECT_EQ(Form.OkClicks, 2);
}

TEST_F(forms_test, esc_presses_the_cancel_button_when_there_is_one) {
  TFormTable Table = SmallTable();
  // The table has to be changed before the form is built from it.
  Table.Controls[3].Cancel = true;
  TForm Form(nullptr, Table);
  // No click handler is bound here, so the result comes from the button's own modal result.
  Form.Control<TButton>("btnOther")->SetModalResult(mrCancel);
  AddHeadlessFormStep([](HWND Wnd) { EXPECT_TRUE(HeadlessKey(Wnd, VK_ESCAPE)); });
  EXPECT_EQ(Form.ShowModal(), mrCancel);
}

TEST_F(forms_test, a_failing_click_shows_the_error_box_and_the_form_stays_open) {
  TSmallForm Form;
  Form.FailOk = true;
  AddHeadlessFormStep([](HWND Wnd) { HeadlessPress(Wnd, "btnOk"); });
  AddHeadlessFormStep([&](HWND Wnd) {
    EXPECT_TRUE(Form.Visible());
    ASSERT_EQ(HeadlessMessageBoxes().size(), 1u);
    // The click path adds a full stop to the exception's text, unlike the OnCreate error above,
    // which is shown as thrown.
    EXPECT_EQ(HeadlessMessageBoxes()[0].Text, "Ok failed.");
    Form.FailOk = false;
    HeadlessPress(Wnd, "btnOk");
  });
  EXPECT_EQ(Form.ShowModal(), mrOk);
  EXPECT_EQ(Form.OkClicks, 2);
}

TEST_F(forms_test, a_close_request_ends_with_cancel) {
  TSmallForm Form;
  AddHeadlessFormStep([](HWND Wnd) { HeadlessClose(Wnd); });
  EXPECT_EQ(Form.ShowModal(), mrCancel);
  AddHeadlessFormStep([](HWND Wnd) { PostMessageA(Wnd, WM_CLOSE, 0, 0); });
  EXPECT_EQ(Form.ShowModal(), mrCancel);
  EXPECT_EQ(Form.OkClicks, 0);
}

TEST_F(forms_test, a_quit_ends_the_dialog_with_cancel_and_a_later_dialog_works) {
  TSmallForm Form;
  AddHeadlessFormStep([](HWND) { PostQuitMessage(0); });
  EXPECT_EQ(Form.ShowModal(), mrCancel);
  // The dialog consumes the quit without passing it on: the application is not terminated and no
  // WM_QUIT remains to end the next ShowModal.
  EXPECT_FALSE(Application->Terminated());
  MSG Msg;
  EXPECT_FALSE(PeekMessageA(&Msg, 0, 0, 0, PM_REMOVE)) << "the quit was taken by the dialog";

  AddHeadlessFormStep([](HWND Wnd) { HeadlessPress(Wnd, "btnOk"); });
  EXPECT_EQ(Form.ShowModal(), mrOk);
}

TEST_F(forms_test, messages_of_other_windows_are_dispatched_while_modal) {
  // Static because the window procedure is a lambda without captures and cannot reach a local
  // variable.
  static int Seen = 0;
  WNDCLASSA Class{};
  Class.lpfnWndProc = [](HWND Wnd, UINT Msg, WPARAM W, LPARAM L) -> LRESULT {
    if (Msg == WM_USER + 1) ++Seen;
    return DefWindowProcA(Wnd, Msg, W, L);
  };
  Class.lpszClassName = "FormsTestHidden";
  RegisterClassA(&Class);
  HWND Hidden = CreateWindowExA(0, "FormsTestHidden", "", WS_POPUP, 0, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(Hidden, 0u);
  TSmallForm Form;
  // Posted in one step and counted in the next, so the modal loop has to dispatch it in between.
  AddHeadlessFormStep([&](HWND) { PostMessageA(Hidden, WM_USER + 1, 0, 0); });
  AddHeadlessFormStep([&](HWND Wnd) {
    EXPECT_EQ(Seen, 1);
    EXPECT_TRUE(IsWindowEnabled(Hidden)) << "hidden windows stay enabled";
    HeadlessPress(Wnd, "btnOk");
  });
  EXPECT_EQ(Form.ShowModal(), mrOk);
  DestroyWindow(Hidden);
}

TEST_F(forms_test, a_second_modal_form_disables_the_first_until_it_ends) {
  TSmallForm First, Second;
  AddHeadlessFormStep([&](HWND) {
    // Open the second from a message, as the tray icon's double click does.
    First.Other->OnClick = {[](void* Data, TObject*) { static_cast<TSmallForm*>(Data)->ShowModal(); }, &Second};
    HeadlessPress(First.Handle(), "btnOther");
  });
  // This step and the next run in the second form's loop, which is nested in the first form's
  // click handler. The last step runs once that handler has returned.
  AddHeadlessFormStep([&](HWND Wnd) {
    EXPECT_EQ(Wnd, Second.Handle());
    EXPECT_FALSE(First.Enabled());
    EXPECT_FALSE(IsWindowEnabled(First.Handle()));
    EXPECT_FALSE(HeadlessForm(First.Handle()).Enabled);
    EXPECT_EQ(HeadlessVisibleForms(), (std::vector<HWND>{First.Handle(), Second.Handle()}));
    // The first one takes no input now.
    HeadlessSelect(First.Handle(), "cbColour", 1);
    // These inputs must all be dropped; the last step proves it with zero OkClicks and an
    // ItemIndex still at -1.
    HeadlessPress(First.Handle(), "btnOk");
    EXPECT_FALSE(HeadlessKey(First.Handle(), VK_RETURN));
    HeadlessClose(First.Handle());
  });
  AddHeadlessFormStep([&](HWND Wnd) {
    EXPECT_EQ(Wnd, Second.Handle());
    HeadlessPress(Wnd, "btnOk");
  });
  AddHeadlessFormStep([&](HWND Wnd) {
    EXPECT_EQ(Wnd, First.Handle());
    EXPECT_TRUE(First.Enabled());
    EXPECT_EQ(First.OkClicks, 0);
    EXPECT_EQ(First.Box->ItemIndex(), -1);
    HeadlessSelect(Wnd, "cbColour", 1);
    HeadlessPress(Wnd, "btnOk");
  });
  EXPECT_EQ(First.ShowModal(), mrOk);
  // The click handler discards what the second ShowModal returned, so the result is read from the
  // form.
  EXPECT_EQ(Second.ModalResult(), mrOk);
  EXPECT_EQ(First.Box->ItemIndex(), 1);
}

TEST_F(forms_test, showing_a_visible_form_modally_raises) {
  TSmallForm Form;
  Form.Show();
  // A form has to be hidden before it can be shown modally.
  EXPECT_THROW(Form.ShowModal(), Exception);
  Form.Hide();
}

TEST_F(forms_test, reports_for_unknown_windows_are_ignored) {
  FormItemChosen(0, 0, 0);
  FormButtonPressed(12345, 0);
  FormCloseRequested(12345);
  EXPECT_FALSE(FormKeyPressed(12345, VK_RETURN, {}));
  MSG Msg;
  EXPECT_FALSE(PeekMessageA(&Msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(forms_test, an_undriven_dialog_is_closed_rather_than_left_waiting) {
  TSmallForm Form;
  EXPECT_EQ(Form.ShowModal(), mrCancel);
  EXPECT_EQ(HeadlessUndrivenIdles(), 1);
  // The undriven idle was intended; without this reset TearDown would report it as a failure.
  ClearHeadlessForms();
}

TEST_F(forms_test, destroying_a_form_destroys_its_window) {
  HWND Wnd;
  {
    TSmallForm Form;
    Form.Show();
    Wnd = Form.Handle();
    ASSERT_TRUE(IsWindow(Wnd));
  }
  EXPECT_FALSE(IsWindow(Wnd));
  EXPECT_EQ(TForm::FromHandle(Wnd), nullptr);
  // Reading the state of a destroyed window gives an invisible form, while pressing a button in it
  // throws.
  EXPECT_FALSE(HeadlessForm(Wnd).Visible);
  EXPECT_THROW(HeadlessPress(Wnd, "btnOk"), std::out_of_range);
}

}  // namespace
