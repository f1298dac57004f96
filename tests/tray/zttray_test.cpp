// The tray icon component on the headless back end: what it sends to the
// shell and which events its notifications raise, as recorded sequences.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/application.h"
#include "platform/headless/keyboard.h"
#include "platform/headless/menu.h"
#include "platform/headless/msgbox.h"
#include "platform/headless/shell.h"
#include "platform/messages/messages.h"
#include "tray/zttray.h"

namespace {

// Traffic() prints handles in decimal, so these two show up in the expected lines as 4660 and
// 22136.
constexpr HICON IconA = 0x1234;
constexpr HICON IconB = 0x5678;

// Opens the component's protected state for the tests that need it.
class TTestTrayIcon : public TZtTrayIcon {
 public:
  using TZtTrayIcon::TZtTrayIcon;
  using TZtTrayIcon::Shown;
};

std::string Join(const std::vector<std::string>& Lines) {
  std::string Text;
  for (const std::string& L : Lines) Text += "  " + L + "\n";
  return Text;
}

// Turns what the component does into two lists of text lines: shell calls, read through Traffic(),
// and raised events, read through TakeEvents(). Both reads empty their list, so an expectation
// covers just the steps since the previous read.
class tray_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The headless shell, keyboard, boxes and menus are global and outlive a test, so they are
    // reset before the component is created and can send something.
    ResetHeadlessShell();
    ResetHeadlessKeyboard();
    ClearHeadlessMessageBoxes();
    SetHeadlessMessageBoxHandler(nullptr);
    ClearHeadlessMenus();
    SetHeadlessMenuHandler(nullptr);
    InitializeZtTray();
    Tray = std::make_unique<TTestTrayIcon>(nullptr);
    // Kept as a copy because Traffic() still compares against it after a test has destroyed the
    // component.
    Wnd = Tray->UtilWindow();
    // A handler is a plain function plus a Self pointer, here the fixture, so the functions cannot
    // capture and cast Self back instead.
    Tray->OnMouseDown = {LogMouse<'D'>, this};
    Tray->OnMouseUp = {LogMouse<'U'>, this};
    Tray->OnClick = {LogMouse<'C'>, this};
    Tray->OnMouseMove = {[](void* Self, TObject*, TShiftState S, int X, int Y) {
                           static_cast<tray_test*>(Self)->Event("move " + Bits(S) + " " + At(X, Y));
                         },
                         this};
    Tray->OnDblClick = {[](void* Self, TObject*) { static_cast<tray_test*>(Self)->Event("dblclick"); }, this};
  }
  // Destroys the component while the fixture is still whole. Left to the destructors, Events would
  // go before Tray, although the handlers write to it.
  void TearDown() override { Tray.reset(); }

  static std::string Bits(TShiftState S) {
    char B[8];
    std::snprintf(B, sizeof B, "%02X", S.Bits());
    return B;
  }
  static std::string At(int X, int Y) { return std::to_string(X) + "," + std::to_string(Y); }
  static const char* ButtonName(TMouseButton B) { return B == mbLeft ? "left" : B == mbRight ? "right" : "middle"; }

  // The kind is a template argument because a plain function pointer has no room for it; one body
  // so yields three distinct handlers.
  template <char Kind>
  static void LogMouse(void* Self, TObject* Sender, TMouseButton B, TShiftState S, int X, int Y) {
    auto* T = static_cast<tray_test*>(Self);
    EXPECT_EQ(Sender, T->Tray.get());
    const char* Name = Kind == 'D' ? "down" : Kind == 'U' ? "up" : "click";
    T->Event(std::string(Name) + " " + ButtonName(B) + " " + Bits(S) + " " + At(X, Y));
  }
  void Event(const std::string& Line) { Events.push_back(Line); }

  // The shell traffic since the last call, one line per call.
  std::vector<std::string> Traffic() {
    std::vector<std::string> Lines;
    for (const HeadlessShellCall& C : HeadlessShellCalls()) {
      const NOTIFYICONDATAA& D = C.Data;
      std::string Line = C.Message == NIM_ADD ? "add" : C.Message == NIM_MODIFY ? "modify" : "delete";
      Line += D.hWnd == Wnd ? " wnd" : D.hWnd == 0 ? " nownd" : " otherwnd";
      // A call without a window is recorded by its kind alone, and its other fields are not
      // checked.
      if (D.hWnd) {
        // One byte longer than the field and zeroed, so the text ends even if the field is filled
        // to its last byte.
        char Tip[sizeof D.szTip + 1] = {};
        std::memcpy(Tip, D.szTip, sizeof D.szTip);
        Line += " icon=" + std::to_string(D.hIcon) + " tip=\"" + Tip + "\"";
        EXPECT_EQ(D.cbSize, 88u);
        EXPECT_EQ(D.uID, 0u);
        EXPECT_EQ(D.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
        EXPECT_EQ(D.uCallbackMessage, TrayIconMessage);
      }
      Lines.push_back(Line);
    }
    ClearHeadlessShellCalls();
    return Lines;
  }
  std::vector<std::string> TakeEvents() {
    std::vector<std::string> E;
    E.swap(Events);
    return E;
  }

  // The shell reports a mouse action on the icon, as it would: through the
  // utility window, with the pointer at X, Y.
  LRESULT Notify(UINT Mouse, int X = 10, int Y = 20) {
    // The message carries just the mouse action, so the pointer has to be in place before it is
    // sent; the coordinates in the events come from there.
    SetHeadlessCursorPos({X, Y});
    return SendMessageA(Wnd, TrayIconMessage, 0, Mouse);
  }

  // Shown with the given tip; traffic and events cleared.
  void ShowWith(const std::string& Hint) {
    // The hint goes first, so that the add caused by the icon already carries it.
    Tray->SetHint(Hint);
    Tray->Icon()->SetHandle(IconA);
    Traffic();
    TakeEvents();
  }

  std::unique_ptr<TTestTrayIcon> Tray;
  HWND Wnd = 0;
  std::vector<std::string> Events;
};

using Lines = std::vector<std::string>;

TEST_F(tray_test, StartSequenceAddsWithEmptyTipThenModifiesAndEndsWithDelete) {
  ASSERT_NE(TrayIconMessage, 0u);
  EXPECT_EQ(TrayIconMessage, RegisterWindowMessageA("ZTTRAY_CM_TRAYICON"));
  ASSERT_NE(Wnd, 0u);
  EXPECT_TRUE(Traffic().empty()) << "construction sends nothing";
  EXPECT_TRUE(Tray->Active());

  Tray->Icon()->SetHandle(IconA);
  // The first show sends a delete while the record has no window yet, then the add, then a modify
  // with the same values.
  EXPECT_EQ(Traffic(), (Lines{"delete nownd", "add wnd icon=4660 tip=\"\"", "modify wnd icon=4660 tip=\"\""}));
  Tray->SetHint("Quorvane - Driver para leitores seriais");
  EXPECT_EQ(Traffic(), (Lines{"modify wnd icon=4660 tip=\"Quorvane - Driver para leitores seriais\""}));
  Tray->SetActive(true);
  Tray->SetHint("Quorvane - Driver para leitores seriais");
  EXPECT_TRUE(Traffic().empty()) << "repeated writes send nothing";

  // The shell's record is global, so the final delete can be read after the component is gone.
  Tray.reset();
  EXPECT_EQ(Traffic(), (Lines{"delete wnd icon=4660 tip=\"Quorvane - Driver para leitores seriais\""}));
}

TEST_F(tray_test, TipIsTheHintBeforeTheBarCutTo63Characters) {
  // 70 characters exceed what fits: the tip field has 64 bytes and one is needed for the
  // terminator, which leaves 63.
  const std::string Long(70, 'x');
  struct Case {
    std::string Hint, Tip;
  } Cases[] = {
      {"Primeira|segunda", "Primeira"},
      {"Sem barra", "Sem barra"},
      {"a|b|c", "a"},
      {Long, Long.substr(0, 63)},
      {Long + "|fim", Long.substr(0, 63)},
      {"|so a segunda", ""},
      {"Acentua\xE7\xE3o", "Acentua\xE7\xE3o"},
  };
  // With the icon already shown, a new hint produces a single modify.
  Tray->Icon()->SetHandle(IconA);
  Traffic();
  for (const Case& C : Cases) {
    Tray->SetHint(C.Hint);
    // The two cases built on Long give the same tip, yet the second still sends a modify: the hint
    // is what is compared, not the cut text.
    EXPECT_EQ(Traffic(), (Lines{"modify wnd icon=4660 tip=\"" + C.Tip + "\""})) << "hint " << C.Hint;
  }
}

TEST_F(tray_test, ActiveAndIconChangesAddAndRemoveTheIcon) {
  ShowWith("Dica");
  Tray->SetActive(false);
  EXPECT_EQ(Traffic(), (Lines{"delete wnd icon=4660 tip=\"Dica\""}));
  Tray->SetActive(false);
  Tray->SetHint("Outra");  // not shown and not active: kept for later
  EXPECT_TRUE(Traffic().empty());
  Tray->SetActive(true);
  // The delete carries the data last sent, hence the old tip "Dica"; the hint stored while
  // inactive first appears in the add.
  EXPECT_EQ(Traffic(), (Lines{"delete wnd icon=4660 tip=\"Dica\"", "add wnd icon=4660 tip=\"Outra\""}));

  Tray->SetIcon(nullptr);  // an empty icon removes it
  EXPECT_EQ(Traffic(), (Lines{"delete wnd icon=4660 tip=\"Outra\""}));
  // Icon() still returns an object after SetIcon(nullptr), now with handle 0, so the later calls
  // through it are valid.
  EXPECT_EQ(Tray->Icon()->Handle(), 0u);
  TIcon Other;
  Other.SetHandle(IconB);
  Tray->SetIcon(&Other);  // copied, never taken
  EXPECT_NE(Tray->Icon(), &Other);
  // Again the delete repeats the data last sent, icon 4660, although that icon was already
  // removed.
  EXPECT_EQ(Traffic(), (Lines{"delete wnd icon=4660 tip=\"Outra\"", "add wnd icon=22136 tip=\"Outra\""}));
  Tray->Icon()->SetHandle(IconA);
  EXPECT_EQ(Traffic(), (Lines{"modify wnd icon=4660 tip=\"Outra\""}));
}

TEST_F(tray_test, FailedAddIsRetriedOnlyByTheNextChange) {
  bool Fail = true;
  // Refuses adds while Fail is set and accepts the rest, so a test step can switch the shell back
  // to working.
  SetHeadlessShellHandler([&Fail](DWORD Message, const NOTIFYICONDATAA&) -> BOOL {
    return !(Fail && Message == NIM_ADD);
  });
  Tray->SetHint("Dica");
  Traffic();
  Tray->Icon()->SetHandle(IconA);
  // No modify follows here, unlike in the start sequence, because the add was refused.
  EXPECT_EQ(Traffic(), (Lines{"delete nownd", "add wnd icon=4660 tip=\"Dica\""}));
  EXPECT_FALSE(Tray->Shown());

  Tray->SetActive(true);  // unchanged: no retry
  // Mouse traffic must not trigger a retry either.
  Notify(WM_LBUTTONDOWN);
  Notify(WM_MOUSEMOVE);
  EXPECT_TRUE(Traffic().empty());

  Tray->SetHint("Dica 2");  // a change tries the add again
  // The delete goes out although the icon was not shown, with the data of the refused add.
  EXPECT_EQ(Traffic(), (Lines{"delete wnd icon=4660 tip=\"Dica\"", "add wnd icon=4660 tip=\"Dica 2\""}));
  EXPECT_FALSE(Tray->Shown());

  Fail = false;
  Tray->Icon()->SetHandle(IconB);
  EXPECT_EQ(Traffic(), (Lines{"delete wnd icon=4660 tip=\"Dica 2\"", "add wnd icon=22136 tip=\"Dica 2\""}));
  EXPECT_TRUE(Tray->Shown());

  // Failed modifies and deletes change nothing.
  SetHeadlessShellHandler([](DWORD, const NOTIFYICONDATAA&) -> BOOL { return FALSE; });
  Tray->SetHint("Dica 3");
  EXPECT_TRUE(Tray->Shown());
  EXPECT_EQ(Traffic(), (Lines{"modify wnd icon=22136 tip=\"Dica 3\""}));
}

TEST_F(tray_test, LeftDoubleClickSequence) {
  ShowWith("Dica");
  SetHeadlessKeyDown(VK_SHIFT, true);
  Notify(WM_LBUTTONDOWN, 1, 2);
  Notify(WM_LBUTTONUP, 3, 4);
  // The second press arrives as a double-click message in place of a button down, the order
  // Windows uses.
  Notify(WM_LBUTTONDBLCLK, 5, 6);
  Notify(WM_LBUTTONUP, 7, 8);
  // The first release gives click before up. The double click gives its own event and then a down
  // whose state has 40 in place of 08: 41 with Shift. The second release gives no click, since no
  // plain press came before it.
  EXPECT_EQ(TakeEvents(), (Lines{"down left 09 1,2", "click left 09 3,4", "up left 09 3,4", "dblclick",
                                 "down left 41 5,6", "up left 09 7,8"}))
      << Join(Events);
}

TEST_F(tray_test, ButtonUpWithoutItsDownGivesNoClick) {
  ShowWith("Dica");
  Notify(WM_LBUTTONUP);
  Notify(WM_RBUTTONUP);
  // A press that started before the icon was added again does not count.
  Notify(WM_LBUTTONDOWN);
  // Taking the icon away forgets the press, so the release after it is added again gives an up
  // without a click.
  Tray->SetActive(false);
  Tray->SetActive(true);
  Notify(WM_LBUTTONUP);
  EXPECT_EQ(TakeEvents(), (Lines{"up left 08 10,20", "up right 10 10,20", "down left 08 10,20", "up left 08 10,20"}));
}

TEST_F(tray_test, OtherButtonsAndModifiers) {
  ShowWith("Dica");
  SetHeadlessKeyDown(VK_CONTROL, true);
  SetHeadlessKeyDown(VK_MENU, true);
  // A negative coordinate, as on a monitor left of the main one, must keep its sign.
  Notify(WM_MOUSEMOVE, -3, 4);
  Notify(WM_MBUTTONDOWN);
  Notify(WM_MBUTTONUP);
  Notify(WM_MBUTTONDBLCLK);
  SetHeadlessKeyDown(VK_CONTROL, false);
  SetHeadlessKeyDown(VK_MENU, false);
  Notify(WM_RBUTTONDBLCLK);  // no double-click event, no menu
  // Control with Alt is 06, so the middle press shows 26 and its double click 46. The middle
  // button gives no click even after its own press.
  EXPECT_EQ(TakeEvents(), (Lines{"move 06 -3,4", "down middle 26 10,20", "up middle 26 10,20",
                                 "down middle 46 10,20", "down right 40 10,20"}));
  EXPECT_TRUE(HeadlessMenus().empty());
}

TEST_F(tray_test, UnknownNotificationsDoNothingAndOtherMessagesGoToTheDefaultProcedure) {
  ShowWith("Dica");
  EXPECT_EQ(Notify(0x20A), 0);
  // The low 16 bits match a left press, so this shows that the whole value is compared and not
  // just its low word.
  EXPECT_EQ(Notify(WM_LBUTTONDOWN + 0x10000), 0);
  EXPECT_TRUE(TakeEvents().empty());
  // Comparing with a direct call shows that the message is passed on without fixing what the
  // default procedure returns.
  EXPECT_EQ(SendMessageA(Wnd, WM_NCCREATE, 0, 0), DefWindowProcA(Wnd, WM_NCCREATE, 0, 0));
  EXPECT_EQ(SendMessageA(Wnd, WM_USER + 5, 1, 2), 0);
  EXPECT_TRUE(TakeEvents().empty());
}

// Items whose clicks are logged into the test's event list.
struct TrayMenu {
  std::vector<std::string>* Log;
  TPopupMenu* Menu;
  TMenuItem* Add(const std::string& Caption, bool Default = false, bool Enabled = true) {
    // Created with the menu as owner, so the test does not delete the items.
    auto* Item = new TMenuItem(Menu);
    Item->SetCaption(Caption);
    Item->SetDefault(Default);
    Item->SetEnabled(Enabled);
    // The items keep a pointer to this TrayMenu, so it must stay at its address while they exist;
    // as a fixture member it does.
    Item->OnClick = {[](void* Self, TObject* Sender) {
                       static_cast<TrayMenu*>(Self)->Log->push_back("item " +
                                                                     static_cast<TMenuItem*>(Sender)->Caption());
                     },
                     this};
    Menu->Items()->Add(Item);
    return Item;
  }
};

// At namespace scope because the window procedure that counts is a lambda without captures and
// cannot reach a test's locals.
int CancelModes = 0;

// The icon shown with tip "Dica" and a menu it owns; the headless menu
// logs where it was shown and chooses the entry captioned Choose.
class tray_menu_test : public tray_test {
 protected:
  void SetUp() override {
    tray_test::SetUp();
    M.Log = &Events;
    // Owned by the icon, so the raw pointer in M needs no delete and is dangling once Tray is
    // reset.
    M.Menu = new TPopupMenu(Tray.get());
    Tray->SetPopupMenu(M.Menu);
    ShowWith("Dica");
    // Choose is read when the menu is shown, so a test can set it after SetUp. The returned
    // command stands for the user's choice.
    SetHeadlessMenuHandler([this](const HeadlessMenu& Shown) -> UINT {
      Event("menu at " + At(Shown.X, Shown.Y));
      return HeadlessMenuCommand(Shown, Choose);
    });
  }
  // Runs the queued messages; a command chosen from the menu is delivered there, not during the
  // right click.
  void Pump() { Application->ProcessMessages(); }
  void RightClick(int X = 30, int Y = 40) {
    Notify(WM_RBUTTONDOWN, X, Y);
    Notify(WM_RBUTTONUP, X, Y);
  }

  TrayMenu M;
  std::string Choose;
};

TEST_F(tray_menu_test, RightClickPopsTheMenuUpAndTheChosenItemRunsAfterwards) {
  M.Add("Configurar");
  M.Add("-");
  M.Add("Desativar");
  Choose = "Desativar";
  RightClick(30, 40);
  // The menu takes the place of the click event and appears between down and up. No item line is
  // here yet, because the choice is still queued.
  EXPECT_EQ(TakeEvents(), (Lines{"down right 10 30,40", "menu at 30,40", "up right 10 30,40"}));
  EXPECT_EQ(M.Menu->PopupComponent(), Tray.get());
  // The utility window is brought to the foreground twice in one right click, and the failing-menu
  // test expects the same two entries.
  EXPECT_EQ(HeadlessForegroundWindows(), (std::vector<HWND>{Wnd, Wnd}));
  Pump();
  EXPECT_EQ(TakeEvents(), (Lines{"item Desativar"}));
}

TEST_F(tray_menu_test, RightClickReachesOnClickWithoutAMenuOrWithAutoPopupOff) {
  M.Menu->SetAutoPopup(false);
  RightClick();
  // This detaches the menu without deleting it; the icon still owns it.
  Tray->SetPopupMenu(nullptr);
  RightClick();
  // The same three events come from both causes, first with automatic popup off, then with no menu
  // attached.
  EXPECT_EQ(TakeEvents(), (Lines{"down right 10 30,40", "click right 10 30,40", "up right 10 30,40",
                                 "down right 10 30,40", "click right 10 30,40", "up right 10 30,40"}));
  EXPECT_TRUE(HeadlessMenus().empty());
}

TEST_F(tray_menu_test, MouseCaptureIsCancelledBeforeTheMenuShows) {
  WNDCLASSA Class{};
  Class.lpszClassName = "TrayTestCapture";
  // Counts the cancel request and passes the message on, so the window otherwise behaves normally.
  Class.lpfnWndProc = [](HWND W, UINT Msg, WPARAM P1, LPARAM P2) -> LRESULT {
    if (Msg == WM_CANCELMODE) ++CancelModes;
    return DefWindowProcA(W, Msg, P1, P2);
  };
  RegisterClassA(&Class);
  HWND Capture = CreateWindowExA(0, "TrayTestCapture", "", WS_POPUP, 0, 0, 0, 0, 0, 0, 0, nullptr);
  SetHeadlessCapture(Capture);
  // The counter is global and must start from zero here; one right click may add exactly one.
  CancelModes = 0;
  RightClick();
  EXPECT_EQ(CancelModes, 1);
  DestroyWindow(Capture);
}

TEST_F(tray_menu_test, DoubleClickRunsTheFirstEnabledDefaultItemInsteadOfOnDblClick) {
  // Default but disabled, so it is passed over. "Comum" is enabled but not default, which leaves
  // "Primeiro" ahead of "Segundo".
  M.Add("Desligado", true, false);
  M.Add("Comum");
  M.Add("Primeiro", true);
  M.Add("Segundo", true);
  Notify(WM_LBUTTONDBLCLK);
  // The item runs during the notification itself, with no Pump() needed, and the down event still
  // follows it.
  EXPECT_EQ(TakeEvents(), (Lines{"item Primeiro", "down left 40 10,20"}));
  EXPECT_TRUE(HeadlessMenus().empty());
}

TEST_F(tray_menu_test, DoubleClickWithNoUsableDefaultItemRunsOnDblClick) {
  M.Add("Configurar");
  // A disabled default item counts as none, so the handler runs instead.
  M.Add("Desligado", true, false);
  Notify(WM_LBUTTONDBLCLK);
  EXPECT_EQ(TakeEvents(), (Lines{"dblclick", "down left 40 10,20"}));
}

TEST_F(tray_menu_test, MenuDestroyedWhileAttachedIsForgotten) {
  M.Add("Configurar");
  // The icon must drop its pointer when the menu dies, or the right click and double click below
  // would reach freed memory.
  delete M.Menu;
  EXPECT_EQ(Tray->PopupMenu(), nullptr);
  RightClick();
  Notify(WM_LBUTTONDBLCLK);
  // Both actions fall back to what they do without a menu: click for the right button, dblclick
  // for the left.
  EXPECT_EQ(TakeEvents(), (Lines{"down right 10 30,40", "click right 10 30,40", "up right 10 30,40", "dblclick",
                                 "down left 40 10,20"}));
  EXPECT_TRUE(HeadlessMenus().empty());
}

TEST_F(tray_menu_test, OwnedMenuIsFreedWithTheIcon) {
  M.Add("Configurar");
  bool Freed = false;
  struct TWatch : TComponent {
    bool* Flag;
    TWatch(TComponent* Owner, bool* F) : TComponent(Owner), Flag(F) {}
    ~TWatch() override { *Flag = true; }
  };
  // Owned by the menu, the watch is destroyed along with it, so its flag shows that the menu was
  // freed and not merely detached.
  new TWatch(M.Menu, &Freed);
  Tray.reset();
  EXPECT_TRUE(Freed);
  EXPECT_EQ(Traffic(), (Lines{"delete wnd icon=4660 tip=\"Dica\""}));
}

TEST_F(tray_menu_test, FailureInOnDblClickShowsOneErrorBoxAndTheIconKeepsWorking) {
  Tray->OnDblClick = {[](void*, TObject*) { throw Exception("Falhou ao abrir"); }, nullptr};
  // A recognizable handle, so the check on Owner shows that the box belongs to the window active
  // at that moment.
  SetHeadlessActiveWindow(99);
  Notify(WM_LBUTTONDOWN);
  Notify(WM_LBUTTONUP);
  // The exception must not leave the window procedure; the sender gets an ordinary 0.
  EXPECT_EQ(Notify(WM_LBUTTONDBLCLK), 0);
  auto Boxes = HeadlessMessageBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Falhou ao abrir");
  EXPECT_EQ(Boxes[0].Caption, "Error");
  EXPECT_EQ(Boxes[0].Type, 0x10u);
  EXPECT_EQ(Boxes[0].Owner, 99u);
  // The rest of the row (the Double mouse down) was skipped.
  EXPECT_EQ(TakeEvents(), (Lines{"down left 08 10,20", "click left 08 10,20", "up left 08 10,20"}));

  Notify(WM_LBUTTONUP);
  Notify(WM_LBUTTONDOWN);
  Notify(WM_LBUTTONUP);
  // The lone release gives no click, so the failed double click left no press behind. The full
  // press and release after it click as usual.
  EXPECT_EQ(TakeEvents(), (Lines{"up left 08 10,20", "down left 08 10,20", "click left 08 10,20",
                                 "up left 08 10,20"}));
  Tray->SetHint("Ainda aqui");
  EXPECT_EQ(Traffic(), (Lines{"modify wnd icon=4660 tip=\"Ainda aqui\""}));
}

TEST_F(tray_menu_test, FailuresWithoutAnExceptionTextStillShowABox) {
  // An int is thrown to cover values outside the exception classes, which carry no message to
  // show.
  Tray->OnMouseMove = {[](void*, TObject*, TShiftState, int, int) { throw 7; }, nullptr};
  Tray->OnMouseDown = {[](void*, TObject*, TMouseButton, TShiftState, int, int) { throw Exception(""); }, nullptr};
  Notify(WM_MOUSEMOVE);
  Notify(WM_MBUTTONDOWN);
  auto Boxes = HeadlessMessageBoxes();
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text, "Unknown error");
  EXPECT_EQ(Boxes[1].Text, "Unknown error");
}

TEST_F(tray_menu_test, FailureWhileTheMenuIsShownIsReportedAndTheWindowBroughtBack) {
  M.Add("Configurar");
  // Replaces the handler from SetUp, so no "menu at" line is logged in this test.
  SetHeadlessMenuHandler([](const HeadlessMenu&) -> UINT { throw Exception("Menu quebrado"); });
  RightClick();
  auto Boxes = HeadlessMessageBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Menu quebrado");
  // The second entry shows that the step after the menu runs even when showing it throws.
  EXPECT_EQ(HeadlessForegroundWindows(), (std::vector<HWND>{Wnd, Wnd}));
  // The up event after the failing step was skipped.
  EXPECT_EQ(TakeEvents(), (Lines{"down right 10 30,40"}));
}

TEST_F(tray_menu_test, DesigningStateSendsNothingAndPopsNothingUp) {
  M.Add("Padrao", true);
  // Switched off before the design state begins, and its delete is read away, so that the empty
  // check below covers design-time changes alone.
  Tray->SetActive(false);
  Traffic();
  Tray->SetDesigning(true);
  Tray->SetActive(true);
  Tray->SetActive(false);
  EXPECT_TRUE(Traffic().empty());

  Tray->SetActive(true);
  // At design time the right click is an ordinary click although a menu is attached, and the
  // double click raises the event instead of running the default item.
  RightClick();
  Notify(WM_LBUTTONDBLCLK);
  EXPECT_TRUE(HeadlessMenus().empty());
  EXPECT_EQ(TakeEvents(), (Lines{"down right 10 30,40", "click right 10 30,40", "up right 10 30,40", "dblclick",
                                 "down left 40 10,20"}));

  // Asking for the icon explicitly is what makes it appear at design time.
  Tray->SetShowDesign(true);
  EXPECT_TRUE(Tray->ShowDesign());
  EXPECT_EQ(Traffic(), (Lines{"delete wnd icon=4660 tip=\"Dica\"", "add wnd icon=4660 tip=\"Dica\""}));
  SetHeadlessShellHandler([](DWORD Message, const NOTIFYICONDATAA&) -> BOOL { return Message != NIM_ADD; });
  Tray->SetShowDesign(true);
  // The property tells whether the icon is really there: a repeated request tries the add again,
  // and when that is refused it reads false.
  EXPECT_FALSE(Tray->ShowDesign());
}

TEST_F(tray_test, ShowDesignIsIgnoredAtRunTime) {
  ShowWith("Dica");
  // Outside the design state the request changes nothing, even though the icon is shown and
  // active.
  Tray->SetShowDesign(true);
  EXPECT_FALSE(Tray->ShowDesign());
  EXPECT_TRUE(Traffic().empty());
}

TEST_F(tray_test, LoadedShowsTheIconWhenActive) {
  Tray->Icon()->SetHandle(IconA);
  Tray->SetHint("Dica");
  Traffic();
  Tray->Loaded();
  // Loaded() adds the icon again even though it is already shown, with a delete first so that it
  // does not appear twice.
  EXPECT_EQ(Traffic(), (Lines{"delete wnd icon=4660 tip=\"Dica\"", "add wnd icon=4660 tip=\"Dica\""}));
}

}  // namespace
