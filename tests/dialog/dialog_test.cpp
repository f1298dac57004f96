/*
 * Drives the settings dialog without a display and compares what its boxes show, what the reader's
 * port open received and what the store holds. ShowModal returns only when the dialog ends, so a
 * test queues its steps with AddHeadlessFormStep before calling Run(), and they act on the dialog
 * while Run() is inside it. The port open happens on the reader's thread, so tests read it through
 * the probe, which waits for it. The last test runs no dialog and checks the form against its
 * table instead.
 */
#include "serial/config_form.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/dialog/dialog_fixture.h"

namespace {

// In the dialog's order, parity comes third; Six and ValueNames put data and stop bits before it.
// So Six{9, 1200, 8, 1, 4, 2} matches the texts "Com 9", "1200", "Space", "8", "1", "Hardware".
const char* const Boxes[6] = {"cbPort", "cbSpeed", "cbParity", "cbData", "cbStop", "cbFlow"};

std::array<std::string, 6> BoxTexts(const HeadlessFormView& View) {
  std::array<std::string, 6> Out;
  for (int i = 0; i < 6; ++i) Out[i] = View.Text(Boxes[i]);
  return Out;
}

using Texts = std::array<std::string, 6>;

class dialog_test : public HeadlessTest {
 protected:
  // Opens a new dialog as "Configurar" does and runs it to its end.
  TModalResult Run() {
    // A new form for each run, so a second Run() in the same test shows what the store holds by
    // then and not choices left in an old form.
    auto Form = std::make_unique<TForm1>(nullptr);
    return Form->ShowModal();
  }

  // Declared before Reader and so destroyed after it: the reader thread has been ended by the time
  // the scoped store goes.
  ScopedConfigHome Store;
  ReaderProbe Reader;
};

TEST_F(dialog_test, nothing_stored_shows_the_defaults_and_ok_stores_and_hands_them_over) {
  AddHeadlessFormStep([](HWND Wnd) {
    HeadlessFormView View = HeadlessForm(Wnd);
    EXPECT_EQ(View.Caption, "Configurar");
    EXPECT_EQ(BoxTexts(View), (Texts{"Com 1", "9600", "None", "8", "1", "None"}));
    EXPECT_FALSE(HeadlessKey(Wnd, VK_ESCAPE));
  });
  // Escape left the dialog running, so a second step has to end it; TearDown fails a test whose
  // dialog runs out of steps.
  AddHeadlessFormStep([](HWND Wnd) {
    EXPECT_TRUE(HeadlessForm(Wnd).Visible) << "Esc leaves the dialog open";
    EXPECT_TRUE(HeadlessKey(Wnd, VK_RETURN));
  });
  EXPECT_EQ(Run(), mrOk);
  EXPECT_EQ(Reader.Opened(), (Six{1, 9600, 8, 1, 0, 0}));
  EXPECT_EQ(StoredSix(), AsStored({1, 9600, 8, 1, 0, 0}));
  EXPECT_TRUE(HeadlessMessageBoxes().empty());
}

TEST_F(dialog_test, ok_rewrites_all_six_values_with_the_choices_made) {
  PutSix({3, 19200, 7, 2, 2, 1});
  AddHeadlessFormStep([](HWND Wnd) {
    EXPECT_EQ(BoxTexts(HeadlessForm(Wnd)), (Texts{"Com 3", "19200", "Even", "7", "2", "Sofware"}));
    HeadlessSelectText(Wnd, "cbPort", "Com 9");
    HeadlessSelectText(Wnd, "cbSpeed", "1200");
    HeadlessSelectText(Wnd, "cbParity", "Space");
    HeadlessSelectText(Wnd, "cbData", "8");
    HeadlessSelectText(Wnd, "cbStop", "1");
    HeadlessSelectText(Wnd, "cbFlow", "Hardware");
    EXPECT_TRUE(HeadlessKey(Wnd, 'O', true));  // Alt+O
  });
  EXPECT_EQ(Run(), mrOk);
  EXPECT_EQ(Reader.Opened(), (Six{9, 1200, 8, 1, 4, 2}));
  EXPECT_EQ(StoredSix(), AsStored({9, 1200, 8, 1, 4, 2}));

  // The next opening shows what is stored now.
  AddHeadlessFormStep([](HWND Wnd) {
    EXPECT_EQ(BoxTexts(HeadlessForm(Wnd)), (Texts{"Com 9", "1200", "Space", "8", "1", "Hardware"}));
    HeadlessClose(Wnd);
  });
  EXPECT_EQ(Run(), mrCancel);
}

TEST_F(dialog_test, ok_after_the_port_failed_to_open_starts_a_new_reader_with_the_choice) {
  // Start-up with a port that does not open: the box, and the reader ends.
  Reader.FailOpens(1);
  // Keeps what the failed open writes to stderr out of the test's output; the text is fetched
  // below only to end the capture.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(ReaderSetParams({1, 9600, 8, 1, 0, 0}));
  // The reader must have ended before OK is pressed, or the test would not show that a new one is
  // started.
  ASSERT_TRUE(WaitReaderThreadEnded(10000));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(HeadlessMessageBoxes().size(), 1u);
  ClearHeadlessMessageBoxes();

  AddHeadlessFormStep([](HWND Wnd) {
    HeadlessSelectText(Wnd, "cbPort", "Com 2");
    EXPECT_TRUE(HeadlessKey(Wnd, VK_RETURN));
  });
  EXPECT_EQ(Run(), mrOk);
  // FakeOpen records nothing for an open it fails, so this can only be the second open, made with
  // the dialog's choice.
  EXPECT_EQ(Reader.Opened(), (Six{2, 9600, 8, 1, 0, 0}));
  EXPECT_FALSE(ReaderThreadEnded());
  EXPECT_TRUE(HeadlessMessageBoxes().empty());
}

// Each row gives the stored values, the one box they leave empty and what OK then saves. An empty
// port is saved as 0, speed as 9600, data bits as 8, stop bits as 1, and parity or flow control as
// -1. Port 10, for example, opens with cbPort empty and is saved as 0.
TEST_F(dialog_test, stored_values_outside_the_lists_open_empty_and_ok_stores_the_fallbacks) {
  struct Case {
    Six Stored;
    const char* EmptyBox;
    Six Saved;
  } Cases[] = {
      {{1, 300, 8, 1, 0, 0}, "cbSpeed", {1, 9600, 8, 1, 0, 0}},
      {{0, 9600, 8, 1, 0, 0}, "cbPort", {0, 9600, 8, 1, 0, 0}},
      {{10, 9600, 8, 1, 0, 0}, "cbPort", {0, 9600, 8, 1, 0, 0}},
      {{-3, 9600, 8, 1, 0, 0}, "cbPort", {0, 9600, 8, 1, 0, 0}},
      {{INT32_MIN, 9600, 8, 1, 0, 0}, "cbPort", {0, 9600, 8, 1, 0, 0}},
      {{1, 9600, 8, 1, 5, 0}, "cbParity", {1, 9600, 8, 1, -1, 0}},
      {{1, 9600, 8, 1, 0, 3}, "cbFlow", {1, 9600, 8, 1, 0, -1}},
      {{1, 9600, 6, 1, 0, 0}, "cbData", {1, 9600, 8, 1, 0, 0}},
      {{1, 9600, 8, 0, 0, 0}, "cbStop", {1, 9600, 8, 1, 0, 0}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.EmptyBox + (" stored as " + std::to_string(C.Stored[0]) + "," + std::to_string(C.Stored[1]) +
                               ",..."));
    // A fresh reader for each opening (the one before has been ended), since
    // a reader opens its port only once.
    ReaderProbe CaseReader;
    PutSix(C.Stored);
    AddHeadlessFormStep([&](HWND Wnd) {
      HeadlessFormView View = HeadlessForm(Wnd);
      // Checks both directions at once: the named box is empty and the other five are not.
      for (const char* Box : Boxes) EXPECT_EQ(View.Text(Box).empty(), std::string(Box) == C.EmptyBox) << Box;
      HeadlessPress(Wnd, "Button1");
    });
    EXPECT_EQ(Run(), mrOk);
    // The probes share one record, which making CaseReader emptied, so this is not the open of the
    // row before.
    EXPECT_EQ(CaseReader.Opened(), C.Saved);
    EXPECT_EQ(StoredSix(), AsStored(C.Saved));
  }
}

TEST_F(dialog_test, a_dword_com_port_shows_the_error_first_then_empty_boxes_and_ok_repairs_the_store) {
  // The length is given because the data contains NULs; without it the string would end after the
  // first byte. The number is 3, a port the list has, so only the type is at fault.
  PutValue(SettingsKey, "ComPort", REG_DWORD, std::string("\x03\x00\x00\x00", 4));
  AddHeadlessFormStep([](HWND Wnd) {
    // Hides the array of box names inside this step; BoxTexts still uses that array.
    auto Boxes = HeadlessMessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Invalid data type for 'ComPort'");
    EXPECT_EQ(Boxes[0].Caption, "Quorvane");
    EXPECT_EQ(Boxes[0].Type, MB_OK | MB_ICONERROR);
    // One value of the wrong type empties all six boxes, even those whose missing values would
    // otherwise show defaults.
    EXPECT_EQ(BoxTexts(HeadlessForm(Wnd)), (Texts{"", "", "", "", "", ""}));
    HeadlessPress(Wnd, "Button1");
  });
  EXPECT_EQ(Run(), mrOk);
  ASSERT_EQ(HeadlessShownForms().size(), 1u) << "the error box came before the dialog was shown";
  EXPECT_EQ(Reader.Opened(), (Six{0, 9600, 8, 1, -1, -1}));
  EXPECT_EQ(StoredSix(), AsStored({0, 9600, 8, 1, -1, -1}));

  ClearHeadlessMessageBoxes();
  AddHeadlessFormStep([](HWND Wnd) {
    EXPECT_TRUE(HeadlessMessageBoxes().empty());
    // The values now load without an error, but 0 and -1 are in no list, so port, parity and flow
    // control stay empty.
    EXPECT_EQ(BoxTexts(HeadlessForm(Wnd)), (Texts{"", "9600", "", "8", "1", ""}));
    HeadlessClose(Wnd);
  });
  EXPECT_EQ(Run(), mrCancel);
}

TEST_F(dialog_test, a_failing_save_leaves_the_dialog_open_with_the_reader_already_updated) {
  PutSix({1, 9600, 8, 1, 0, 0});
  AddHeadlessFormStep([](HWND Wnd) {
    HeadlessSelectText(Wnd, "cbPort", "Com 2");
    HeadlessSelectText(Wnd, "cbSpeed", "4800");
    HeadlessSelectText(Wnd, "cbData", "7");
    FailStoreWritesAfter(2);  // ComPort and BaudRate reach the store, DataBits fails
    HeadlessPress(Wnd, "Button1");
  });
  AddHeadlessFormStep([&](HWND Wnd) {
    auto Boxes = HeadlessMessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    // The error's own text, then which file and why on a line of its own.
    EXPECT_EQ(Boxes[0].Text.substr(0, Boxes[0].Text.find('\n')), "Failed to set data for 'DataBits'");
    EXPECT_NE(Boxes[0].Text.find("\nThe settings file "), std::string::npos) << Boxes[0].Text;
    EXPECT_EQ(Boxes[0].Caption, "Quorvane");
    EXPECT_TRUE(HeadlessForm(Wnd).Visible);
    EXPECT_EQ(BoxTexts(HeadlessForm(Wnd)), (Texts{"Com 2", "4800", "None", "7", "1", "None"}));
    // The reader already has the new data bits, 7, while the store below still has 8: the handover
    // does not depend on the save.
    EXPECT_EQ(Reader.Opened(), (Six{2, 4800, 7, 1, 0, 0}));
    // Entries read "type:text". The last three were not changed in the dialog, so only the first
    // three show where the save stopped.
    EXPECT_EQ(StoredSix(), (Texts{"1:2", "1:4800", "1:8", "1:1", "1:0", "1:0"}));
    // OK again repeats every step, and now the store takes them all.
    FailStoreWritesAfter(-1);
    HeadlessPress(Wnd, "Button1");
  });
  EXPECT_EQ(Run(), mrOk);
  EXPECT_EQ(StoredSix(), AsStored({2, 4800, 7, 1, 0, 0}));
}

TEST_F(dialog_test, closing_without_ok_hands_over_and_stores_nothing) {
  AddHeadlessFormStep([](HWND Wnd) {
    HeadlessSelectText(Wnd, "cbSpeed", "19200");
    HeadlessClose(Wnd);
  });
  EXPECT_EQ(Run(), mrCancel);
  EXPECT_EQ(StoredSix(), (Texts{"", "", "", "", "", ""}));
  // Finish() and not Opened(), which would wait its full 10 s for an open that must not come.
  EXPECT_EQ(Reader.Finish(), std::nullopt);
}

TEST_F(dialog_test, the_dialog_is_drawn_from_its_table) {
  const TFormTable& T = TForm1Table();
  EXPECT_EQ(T.Form.BorderStyle, bsDialog);
  EXPECT_TRUE(T.Form.BorderIcons.Empty());
  EXPECT_EQ(T.Form.Position, poScreenCenter);
  EXPECT_EQ(T.Form.ClientWidth, 214);
  EXPECT_EQ(T.Form.ClientHeight, 130);
  TForm1 Form(nullptr);
  // The fields are the table's controls, in declaration order.
  TControl* Fields[] = {Form.Label1, Form.Label2, Form.cbPort, Form.cbSpeed, Form.Label3, Form.cbParity, Form.Label4,
                        Form.cbData, Form.Label5, Form.cbStop, Form.cbFlow,   Form.Label6, Form.Button1};
  ASSERT_EQ(Form.ControlCount(), 13);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(Fields[i], Form.Controls(i)) << i;
  for (const TControlRow& Row : T.Controls) {
    // Compares two truth values, so labels must be bold and other controls must not be.
    EXPECT_EQ(Row.FontStyle.Contains(fsBold), Row.Kind == TControlKind::Label) << Row.Name;
    if (Row.Kind == TControlKind::ComboBox) {
      EXPECT_EQ(Row.Style, csDropDownList) << Row.Name;
    }
  }
  EXPECT_TRUE(Form.Button1->Default());
  EXPECT_FALSE(Form.Button1->Cancel());
  // The button carries no result of its own, in keeping with the failed save above, where pressing
  // it leaves the dialog open.
  EXPECT_EQ(Form.Button1->ModalResult(), mrNone);
}

}  // namespace
