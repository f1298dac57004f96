/*
 * Runs the tray icon, its menu and the settings dialog together, from posted mouse messages to
 * recorded shell calls, menus, forms and stored settings. RunMainLoop plays the program's loop and
 * runs one of its steps each time the queue is empty, whereas steps given to AddHeadlessFormStep
 * act on a dialog that is open. The helpers only queue mouse messages, so nothing happens until
 * one of these loops dispatches them. The fixture sets the tray up before each test and takes it
 * down afterwards unless the test already did.
 */
#include "app/tray_presence.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <initializer_list>

#include "platform/classes/menus.h"
#include "platform/headless/menu.h"
#include "platform/headless/shell.h"
#include "platform/resources/resources.h"
#include "serial/config_form.h"
#include "tests/dialog/dialog_fixture.h"
#include "tray/zttray.h"

namespace {

using Texts = std::array<std::string, 6>;
// The Texts literals in the tests follow this order: port, speed, parity, data bits, stop bits,
// flow control.
const char* const Boxes[6] = {"cbPort", "cbSpeed", "cbParity", "cbData", "cbStop", "cbFlow"};

Texts BoxTexts(HWND Form) {
  HeadlessFormView View = HeadlessForm(Form);
  Texts Out;
  for (int i = 0; i < 6; ++i) Out[i] = View.Text(Boxes[i]);
  return Out;
}

// What the shell reports for mouse actions on the icon.
void PostTrayMouse(std::initializer_list<UINT> Messages) {
  // The mouse message travels in lParam, under the one message number that the icon uses for all
  // its events.
  for (UINT M : Messages) PostMessageA(TrayIcon->UtilWindow(), TrayIconMessage, 0, static_cast<LPARAM>(M));
}
// The second press arrives as WM_LBUTTONDBLCLK instead of another WM_LBUTTONDOWN, as Windows
// reports a double click.
void DoubleClickIcon() { PostTrayMouse({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}); }
void RightClickIcon() { PostTrayMouse({WM_RBUTTONDOWN, WM_RBUTTONUP}); }
// A right click on the icon choosing Caption from its menu.
void ChooseFromMenu(const std::string& Caption) {
  // The handler has to be in place before the click is dispatched, because it makes the choice
  // when the menu appears.
  SetHeadlessMenuHandler(HeadlessChooseMenuItem(Caption));
  RightClickIcon();
}

class presence_test : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // Cleared before TraySetUp, whose own shell calls the first test counts from index 0.
    ResetHeadlessShell();
    ClearHeadlessMenus();
    SetHeadlessMenuHandler({});
    InitializeZtTray();
    TraySetUp();
  }
  void TearDown() override {
    // TrayIcon is null when a test has already torn the tray down, and a second tear-down is then
    // skipped.
    if (TrayIcon) TrayTearDown();
    SetHeadlessMenuHandler({});
    HeadlessTest::TearDown();
  }

  // The program's main loop, dispatching every message until the quit,
  // whose code it returns. When the queue runs dry it runs the next of the
  // test's steps instead of sleeping; with none left the test fails.
  int RunMainLoop(std::deque<std::function<void()>> Steps) {
    MSG Msg;
    for (;;) {
      if (PeekMessageA(&Msg, 0, 0, 0, PM_REMOVE)) {
        if (Msg.message == WM_QUIT) return static_cast<int>(Msg.wParam);
        DispatchMessageA(&Msg);
      } else if (!Steps.empty()) {
        // The step leaves the queue of steps before it runs. The messages it posts are then
        // dispatched until none is left, and only after that is the next step taken.
        auto Step = std::move(Steps.front());
        Steps.pop_front();
        Step();
      } else {
        ADD_FAILURE() << "the main loop ran out of steps without a quit";
        return -1;
      }
    }
  }

  ScopedConfigHome Store;
  ReaderProbe Reader;
};

TEST_F(presence_test, set_up_shows_the_icon_with_its_tip_and_tear_down_removes_it) {
  auto Calls = HeadlessShellCalls();
  // Set-up leaves exactly four calls: the icon is added with an empty tip, and the full text is in
  // place by the last change.
  ASSERT_EQ(Calls.size(), 4u);
  EXPECT_EQ(Calls[0].Message, NIM_DELETE);
  EXPECT_EQ(Calls[1].Message, NIM_ADD);
  EXPECT_STREQ(Calls[1].Data.szTip, "");
  EXPECT_EQ(Calls[2].Message, NIM_MODIFY);
  EXPECT_EQ(Calls[3].Message, NIM_MODIFY);
  EXPECT_STREQ(Calls[3].Data.szTip, "Quorvane - Driver para leitores seriais");
  EXPECT_EQ(Calls[3].Data.hIcon, LoadIconA(0, "MAINICON"));
  EXPECT_EQ(Calls[3].Data.hWnd, TrayIcon->UtilWindow());
  EXPECT_EQ(IconImages(Calls[3].Data.hIcon).size(), 3u);

  TrayTearDown();
  Calls = HeadlessShellCalls();
  EXPECT_EQ(Calls.back().Message, NIM_DELETE);
  EXPECT_EQ(TrayIcon, nullptr);
  EXPECT_EQ(TrayEvents, nullptr);
}

TEST_F(presence_test, a_right_click_shows_configurar_a_line_and_desativar_which_ends_the_program) {
  TPopupMenu* Menu = TrayIcon->PopupMenu();
  ASSERT_NE(Menu, nullptr);
  EXPECT_EQ(Menu->Owner(), TrayIcon);
  EXPECT_TRUE(Menu->AutoPopup());
  ASSERT_EQ(Menu->Items()->Count(), 3);
  for (int i = 0; i < 3; ++i) {
    TMenuItem* Item = Menu->Items()->Items(i);
    EXPECT_EQ(Item->Name(), "");
  }
  EXPECT_FALSE(Menu->Items()->Items(1)->OnClick.Assigned());

  // "Desativar" ends the loop with code 0, and the tear-down after it takes
  // the icon away.
  EXPECT_EQ(RunMainLoop({[] { RightClickIcon(); }, [] { ChooseFromMenu("Desativar"); }}), 0);
  TrayTearDown();
  EXPECT_EQ(HeadlessShellCalls().back().Message, NIM_DELETE);
  auto Shown = HeadlessMenus();
  ASSERT_EQ(Shown.size(), 2u);
  const auto& Items = Shown[0].Items;
  ASSERT_EQ(Items.size(), 3u);
  EXPECT_EQ(Items[0].Caption, "Configurar");
  EXPECT_TRUE(Items[1].Separator);
  EXPECT_EQ(Items[2].Caption, "Desativar");
  // Index 1 is left out because it is the separator.
  for (int i : {0, 2}) {
    EXPECT_TRUE(Items[i].Enabled) << i;
    EXPECT_FALSE(Items[i].Checked) << i;
    EXPECT_FALSE(Items[i].Default) << i;
  }
}

TEST_F(presence_test, double_click_and_configurar_open_the_dialog_with_what_is_stored_then) {
  int Openings = 0;
  // Each opening uses up one of these two steps. The first dialog saves 19200 and the second must
  // show it, so the boxes are filled from the store at every opening and not just once.
  AddHeadlessFormStep([&](HWND Wnd) {
    ++Openings;
    EXPECT_EQ(HeadlessForm(Wnd).Caption, "Configurar");
    EXPECT_EQ(TForm::FromHandle(Wnd), Form1);
    EXPECT_EQ(BoxTexts(Wnd), (Texts{"Com 1", "9600", "None", "8", "1", "None"}));
    HeadlessSelectText(Wnd, "cbSpeed", "19200");
    HeadlessPress(Wnd, "Button1");
  });
  AddHeadlessFormStep([&](HWND Wnd) {
    ++Openings;
    EXPECT_EQ(BoxTexts(Wnd), (Texts{"Com 1", "19200", "None", "8", "1", "None"}));
    HeadlessClose(Wnd);
  });
  EXPECT_EQ(RunMainLoop({[] { DoubleClickIcon(); }, [] { ChooseFromMenu("Configurar"); },
                         [] { ChooseFromMenu("Desativar"); }}),
            0);
  EXPECT_EQ(Openings, 2);
  EXPECT_EQ(Form1, nullptr) << "no dialog is open";
  EXPECT_EQ(Reader.Opened(), (Six{1, 19200, 8, 1, 0, 0}));
  EXPECT_EQ(Stored("BaudRate"), "1:19200");
}

TEST_F(presence_test, a_double_click_while_a_dialog_is_open_opens_a_second_one_over_it) {
  HWND First = 0, Second = 0;
  AddHeadlessFormStep([&](HWND Wnd) {
    First = Wnd;
    HeadlessSelectText(Wnd, "cbParity", "Odd");
    // The click is only queued here and is handled while the first dialog is still open, which
    // puts the second dialog on top of it.
    DoubleClickIcon();
  });
  AddHeadlessFormStep([&](HWND Wnd) {
    Second = Wnd;
    EXPECT_NE(Second, First);
    EXPECT_EQ(HeadlessVisibleForms(), (std::vector<HWND>{First, Second}));
    EXPECT_FALSE(HeadlessForm(First).Enabled);
    // The second shows the store, not what the first has picked.
    EXPECT_EQ(BoxTexts(Second), (Texts{"Com 1", "9600", "None", "8", "1", "None"}));
    HeadlessSelectText(Wnd, "cbPort", "Com 4");
    HeadlessPress(Wnd, "Button1");
  });
  // Runs after the second dialog has closed and control is back in the first, which is enabled
  // again. It keeps its own picks, still showing Com 1 although the store now holds 4.
  AddHeadlessFormStep([&](HWND Wnd) {
    EXPECT_EQ(Wnd, First);
    EXPECT_TRUE(HeadlessForm(First).Enabled);
    EXPECT_EQ(Stored("ComPort"), "1:4");
    EXPECT_EQ(BoxTexts(First), (Texts{"Com 1", "9600", "Odd", "8", "1", "None"}));
    HeadlessPress(Wnd, "Button1");
  });
  EXPECT_EQ(RunMainLoop({[] { DoubleClickIcon(); }, [] { ChooseFromMenu("Desativar"); }}), 0);
  // The first dialog saves all six of its values, so its Com 1 replaces the 4 stored by the
  // second. The fifth number is the parity, 1 for Odd, so this order differs from that of Boxes.
  EXPECT_EQ(StoredSix(), AsStored({1, 9600, 8, 1, 1, 0}));
}

TEST_F(presence_test, desativar_while_a_dialog_is_open_closes_it_and_the_program_runs_on) {
  PutSix({2, 4800, 8, 1, 0, 0});
  AddHeadlessFormStep([](HWND Wnd) {
    // The speed is picked but never confirmed with the button, so the stored 4800 has to survive
    // the end of this dialog.
    HeadlessSelectText(Wnd, "cbSpeed", "19200");
    ChooseFromMenu("Desativar");
  });
  // A later dialog works normally.
  AddHeadlessFormStep([](HWND Wnd) {
    // The quit ended one dialog and not the application, so this flag must still be clear.
    EXPECT_FALSE(Application->Terminated());
    EXPECT_EQ(BoxTexts(Wnd), (Texts{"Com 2", "4800", "None", "8", "1", "None"}));
    HeadlessSelectText(Wnd, "cbSpeed", "2400");
  });
  // Acts on the same dialog as the step above, which picks 2400 and leaves the form open; this one
  // confirms it.
  AddHeadlessFormStep([](HWND Wnd) { HeadlessPress(Wnd, "Button1"); });

  int Dialogs = 0;
  EXPECT_EQ(RunMainLoop({[] { DoubleClickIcon(); },
                         [&] {
                           // The quit went to the dialog: nothing was stored or handed
                           // over, and the icon is still there.
                           Dialogs = static_cast<int>(HeadlessShownForms().size());
                           EXPECT_EQ(Stored("BaudRate"), "1:4800");
                           EXPECT_EQ(HeadlessShellCalls().back().Message, NIM_MODIFY);
                           DoubleClickIcon();
                         },
                         [] { ChooseFromMenu("Desativar"); }}),
            0);
  // The count was taken before the second double click, so it covers only the dialog that the quit
  // closed.
  EXPECT_EQ(Dialogs, 1);
  EXPECT_EQ(Stored("BaudRate"), "1:2400");
  EXPECT_EQ(Reader.Opened(), (Six{2, 2400, 8, 1, 0, 0}));
}

}  // namespace
