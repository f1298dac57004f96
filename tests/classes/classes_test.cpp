#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classes/application.h"
#include "platform/classes/classes.h"
#include "platform/classes/graphics.h"
#include "platform/classes/menus.h"
#include "platform/headless/menu.h"
#include "platform/headless/msgbox.h"
#include "platform/headless/shell.h"
#include "platform/messages/messages.h"

namespace {

// Shared by all probes, because the tests compare the order of events across objects and not just
// within one.
std::vector<std::string> Log;

// A component that logs its destruction and the notifications it receives.
class TProbe : public TComponent {
 public:
  // Named before it joins its owner, so that the owner's log can name it.
  TProbe(TComponent* AOwner, const std::string& Tag) : TComponent(nullptr) {
    SetName(Tag);
    // Inserting from this body, not through the base constructor, lets the newcomer log its own
    // insertion: while the base constructor runs, a virtual call on this object would still reach
    // TComponent's Notification.
    if (AOwner) AOwner->InsertComponent(this);
  }
  // Runs before the base destructor, so an owner's line precedes those of the components it frees.
  // After this body the override is out of force, and notifications sent to this object are no
  // longer logged.
  ~TProbe() override { Log.push_back("free " + Name()); }
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // The base call comes first and passes the news on to owned components, so their lines stand
    // before this one's.
    TComponent::Notification(AComponent, Operation);
    Log.push_back(Name() + (Operation == opRemove ? " removed " : " inserted ") + AComponent->Name());
  }
};

class classes_test : public ::testing::Test {
 protected:
  void SetUp() override {
    Log.clear();
    ClearHeadlessMessageBoxes();
    SetHeadlessMessageBoxHandler(nullptr);
    ClearHeadlessMenus();
    SetHeadlessMenuHandler(nullptr);
    ResetHeadlessShell();
    // A test may end with the application terminated, as the quit test does; the next must not
    // inherit that.
    Application->ClearTerminated();
  }
  // Dispatches what is queued for this thread, as a message loop would.
  void Pump() { Application->ProcessMessages(); }
};

TEST_F(classes_test, OwnerFreesOwnedComponentsLastFirst) {
  auto* Owner = new TProbe(nullptr, "owner");
  new TProbe(Owner, "a");
  auto* B = new TProbe(Owner, "b");
  new TProbe(Owner, "c");
  ASSERT_EQ(Owner->ComponentCount(), 3);
  EXPECT_EQ(Owner->Components(1), B);
  // Three components have indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(Owner->Components(3), Exception);

  delete B;  // leaves its owner's list; the owner hears of it
  EXPECT_EQ(Owner->ComponentCount(), 2);
  Log.clear();
  delete Owner;
  // With b gone the list is a, c; freeing from the end gives c, then a.
  EXPECT_EQ(Log, (std::vector<std::string>{"free owner", "free c", "free a"}));
}

TEST_F(classes_test, FreeNotificationWorksBothWays) {
  auto* Holder = new TProbe(nullptr, "holder");
  auto* Held = new TProbe(nullptr, "held");
  Held->FreeNotification(Holder);
  delete Held;
  EXPECT_EQ(Log, (std::vector<std::string>{"free held", "holder removed held"}));

  // The other direction: the holder goes first and the held one forgets it,
  // so its own destruction later reaches nobody.
  Held = new TProbe(nullptr, "held2");
  Held->FreeNotification(Holder);
  Log.clear();
  // The first held component is already gone, so the only one left to tell is held2.
  delete Holder;
  EXPECT_EQ(Log, (std::vector<std::string>{"free holder", "held2 removed holder"}));
  Log.clear();
  delete Held;
  EXPECT_EQ(Log, (std::vector<std::string>{"free held2"}));
}

TEST_F(classes_test, OwnerIsToldOfInsertAndRemoval) {
  auto* Owner = new TProbe(nullptr, "owner");
  auto* Child = new TProbe(Owner, "child");
  delete Child;
  // The owner passes what it hears on to what it owns, the newcomer included.
  EXPECT_EQ(Log, (std::vector<std::string>{"child inserted child", "owner inserted child", "free child",
                                           "owner removed child"}));
  delete Owner;
}

TEST_F(classes_test, DesigningStateIsOffUntilSet) {
  TComponent C(nullptr);
  EXPECT_FALSE(C.ComponentState().Contains(csDesigning));
  C.SetDesigning(true);
  EXPECT_TRUE(C.ComponentState().Contains(csDesigning));
}

TEST_F(classes_test, ShiftStateKeepsItsBitLayout) {
  struct Case {
    TShiftStateMember Member;
    BYTE Bit;
  };
  for (Case C : {Case{ssShift, 0x01}, Case{ssAlt, 0x02}, Case{ssCtrl, 0x04}, Case{ssLeft, 0x08},
                 Case{ssRight, 0x10}, Case{ssMiddle, 0x20}, Case{ssDouble, 0x40}})
    EXPECT_EQ(TShiftState{C.Member}.Bits(), C.Bit);
  // 0x01 + 0x04 + 0x40 gives 0x45; taking ssShift away leaves 0x44.
  TShiftState S = TShiftState{ssShift, ssCtrl} + ssDouble;
  EXPECT_EQ(S.Bits(), 0x45);
  EXPECT_EQ((S - ssShift).Bits(), 0x44);
  EXPECT_EQ(TShiftState::FromBits(0x45), S);
  EXPECT_EQ(mbLeft, 0);
  EXPECT_EQ(mbRight, 1);
  EXPECT_EQ(mbMiddle, 2);
}

struct TReceiver {
  std::vector<std::string> Seen;
  void Notify(TObject*) { Seen.push_back("notify"); }
  void Mouse(TObject*, TMouseButton B, TShiftState S, int X, int Y) {
    Seen.push_back("mouse " + std::to_string(B) + " " + std::to_string(S.Bits()) + " " + std::to_string(X) + "," +
                   std::to_string(Y));
  }
};

TEST_F(classes_test, EventsAreCodeAndObjectPairs) {
  TReceiver R1, R2;
  TNotifyEvent E;
  EXPECT_FALSE(E.Assigned());
  E = TNotifyEvent::Bind<&TReceiver::Notify>(&R1);
  EXPECT_TRUE(E.Assigned());
  // Equality needs both halves to match: the same method bound to another receiver is a different
  // event.
  EXPECT_EQ(E, TNotifyEvent::Bind<&TReceiver::Notify>(&R1));
  EXPECT_NE(E, TNotifyEvent::Bind<&TReceiver::Notify>(&R2));
  E(nullptr);
  TMouseEvent M = TMouseEvent::Bind<&TReceiver::Mouse>(&R1);
  M(nullptr, mbRight, TShiftState{ssRight}, -5, 7);
  // The numbers are decimal: mbRight is 1, and the set holding only ssRight is 0x10, printed as
  // 16.
  EXPECT_EQ(R1.Seen, (std::vector<std::string>{"notify", "mouse 1 16 -5,7"}));
  EXPECT_TRUE(R2.Seen.empty());
}

TEST_F(classes_test, IconRaisesOnChangeForEveryNewImage) {
  TIcon Icon, Other;
  int Changes = 0;
  // The handler is a plain function plus a data pointer, so the lambda can capture nothing and
  // gets the counter as its first argument.
  Icon.OnChange = {[](void* Count, TObject*) { ++*static_cast<int*>(Count); }, &Changes};
  EXPECT_TRUE(Icon.Empty());
  Icon.SetHandle(42);
  EXPECT_EQ(Changes, 1);
  EXPECT_FALSE(Icon.Empty());
  Other.SetHandle(7);
  Icon.Assign(&Other);
  EXPECT_EQ(Icon.Handle(), 7u);
  Icon.Assign(nullptr);
  EXPECT_TRUE(Icon.Empty());
  // Three changes: the first SetHandle and both Assign calls. Setting Other's handle does not
  // count, as this handler hangs on Icon alone.
  EXPECT_EQ(Changes, 3);
}

TEST_F(classes_test, MenuItemTreeRejectsBadInserts) {
  TPopupMenu Menu(nullptr);
  auto* A = new TMenuItem(&Menu);
  auto* B = new TMenuItem(&Menu);
  Menu.Items()->Add(A);
  // Inserting at 0 moves A from index 0 to 1.
  Menu.Items()->Insert(0, B);
  EXPECT_EQ(Menu.Items()->IndexOf(A), 1);
  EXPECT_EQ(A->Parent(), Menu.Items());
  EXPECT_THROW(Menu.Items()->Add(A), Exception);       // already has a parent
  EXPECT_THROW(A->Add(Menu.Items()), Exception);       // would hold its own parent
  EXPECT_THROW(Menu.Items()->Items(2), Exception);
  delete B;                                            // leaves the tree
  EXPECT_EQ(Menu.Items()->Count(), 1);
  EXPECT_NE(A->Command(), 0u);
  EXPECT_TRUE(Menu.AutoPopup());
}

// A small menu: "Abrir" (default), "-", "&Sair" (checked), "Off" (disabled)
// with one sub-item.
struct MenuFixture {
  // Must stay the first member: the initializers below run in declaration order and Add uses Menu.
  // That order also fixes the positions in the menu, Abrir at 0 to Off at 3.
  TPopupMenu* Menu = new TPopupMenu(nullptr);
  TMenuItem* Abrir = Add("Abrir");
  TMenuItem* Line = Add("-");
  TMenuItem* Sair = Add("&Sair");
  TMenuItem* Off = Add("Off");
  // Not made with Add, which would put it at the top level; the constructor hangs it under Off.
  TMenuItem* Sub = new TMenuItem(Menu);
  std::vector<std::string> Clicks;

  MenuFixture() {
    Abrir->SetDefault(true);
    Sair->SetChecked(true);
    Off->SetEnabled(false);
    Sub->SetCaption("Sub");
    Off->Add(Sub);
    // Off gets a handler too, so a test can tell a blocked click from a missing handler. The
    // handlers keep this object's address, so a fixture must not be copied or moved.
    for (TMenuItem* Item : {Abrir, Sair, Off, Sub}) Item->OnClick = {Clicked, this};
  }
  ~MenuFixture() { delete Menu; }
  TMenuItem* Add(const char* Caption) {
    auto* Item = new TMenuItem(Menu);
    Item->SetCaption(Caption);
    Menu->Items()->Add(Item);
    return Item;
  }
  // Static because an event passes its data pointer as the first argument. The cast of Sender
  // holds only while this is bound to menu items.
  static void Clicked(void* Self, TObject* Sender) {
    static_cast<MenuFixture*>(Self)->Clicks.push_back(static_cast<TMenuItem*>(Sender)->Caption());
  }
};

TEST_F(classes_test, PopupHandsTheBackEndWhatItDraws) {
  MenuFixture F;
  F.Menu->Popup(120, 340);
  auto Menus = HeadlessMenus();
  ASSERT_EQ(Menus.size(), 1u);
  const HeadlessMenu& M = Menus[0];
  EXPECT_EQ(M.X, 120);
  EXPECT_EQ(M.Y, 340);
  EXPECT_EQ(M.Owner, PopupListWindow());
  ASSERT_EQ(M.Items.size(), 4u);
  EXPECT_EQ(M.Items[0].Caption, "Abrir");
  EXPECT_TRUE(M.Items[0].Default);
  EXPECT_TRUE(M.Items[1].Separator);
  EXPECT_FALSE(M.Items[2].Separator);
  EXPECT_TRUE(M.Items[2].Checked);
  EXPECT_FALSE(M.Items[3].Enabled);
  ASSERT_EQ(M.Items[3].Items.size(), 1u);
  // The command number ties a drawn entry to its item, at the nested level too.
  EXPECT_EQ(M.Items[3].Items[0].Command, F.Sub->Command());
  Pump();
  EXPECT_TRUE(F.Clicks.empty());  // closed without a choice
}

TEST_F(classes_test, ChosenItemRunsFromTheMessageLoopAfterPopupReturns) {
  MenuFixture F;
  // The caption is matched as it was set, ampersand included.
  SetHeadlessMenuHandler(HeadlessChooseMenuItem("&Sair"));
  F.Menu->Popup(0, 0);
  EXPECT_TRUE(F.Clicks.empty());
  Pump();
  EXPECT_EQ(F.Clicks, (std::vector<std::string>{"&Sair"}));

  // A disabled item's click does nothing, whatever the back end answers.
  SetHeadlessMenuHandler(HeadlessChooseMenuItem("Off"));
  F.Menu->Popup(0, 0);
  Pump();
  EXPECT_EQ(F.Clicks.size(), 1u);
}

TEST_F(classes_test, ItemFreedBeforeItsCommandIsDispatchedRunsNothing) {
  MenuFixture F;
  SetHeadlessMenuHandler(HeadlessChooseMenuItem("Abrir"));
  F.Menu->Popup(0, 0);
  // The command is already queued here, so dispatch has to cope with an item that no longer
  // exists. The fixture's destructor does not free it again, since a deleted component leaves its
  // owner's list.
  delete F.Abrir;
  Pump();
  EXPECT_TRUE(F.Clicks.empty());
}

TEST_F(classes_test, FailingClickGoesToTheApplicationErrorBox) {
  MenuFixture F;
  F.Abrir->OnClick = {[](void*, TObject*) { throw Exception("Porta ocupada"); }, nullptr};
  SetHeadlessActiveWindow(77);
  SetHeadlessMenuHandler(HeadlessChooseMenuItem("Abrir"));
  F.Menu->Popup(0, 0);
  Pump();
  auto Boxes = HeadlessMessageBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Porta ocupada.");
  EXPECT_EQ(Boxes[0].Caption, "Quorvane");
  EXPECT_EQ(Boxes[0].Type, MB_OK | MB_ICONERROR);
  // The box belongs to the window that was active when the click failed.
  EXPECT_EQ(Boxes[0].Owner, 77u);
}

TEST_F(classes_test, ErrorBoxAddsAFullStopOnlyAfterCharactersAbovePeriod) {
  struct Case {
    std::string Message, Shown;
  };
  // The last byte decides: '/' and '9' lie above '.' and get a stop, '!' and ')' lie below and do
  // not. 0xE9 counts as above only when compared unsigned; as a signed char it would be -23. An
  // empty message has no last byte and stays empty.
  for (const Case& C : {Case{"abc", "abc."}, Case{"abc.", "abc."}, Case{"abc!", "abc!"}, Case{"abc)", "abc)"},
                        Case{"x/", "x/."}, Case{"9", "9."}, Case{"", ""}, Case{"fim\xE9", "fim\xE9."}}) {
    // Without this the boxes of earlier cases would add up and the count of one would fail.
    ClearHeadlessMessageBoxes();
    Application->ShowException(Exception(C.Message));
    auto Boxes = HeadlessMessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, C.Shown) << "message \"" << C.Message << "\"";
  }
}

TEST_F(classes_test, HandleExceptionShowsFailuresOfAnyKind) {
  try {
    throw std::runtime_error("bad thing");
  } catch (...) {
    // The exception is not passed in, so the call has to be made inside the catch block, while it
    // is still the current one.
    Application->HandleException(nullptr);
  }
  try {
    throw 42;
  } catch (...) {
    Application->HandleException(nullptr);
  }
  Application->HandleException(nullptr);  // outside a handler: nothing
  auto Boxes = HeadlessMessageBoxes();
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text, "bad thing.");
  EXPECT_EQ(Boxes[1].Text, "Unknown exception.");
}

TEST_F(classes_test, QuitTakenByTheApplicationMarksItTerminated) {
  PostQuitMessage(0);
  Application->HandleMessage();
  EXPECT_TRUE(Application->Terminated());
  // Clears the first quit's mark, so that the second half shows Terminate and ProcessMessages
  // setting it by themselves.
  Application->ClearTerminated();
  Application->Terminate();
  Application->ProcessMessages();
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(classes_test, PopupComponentIsForgottenWhenItIsFreed) {
  TPopupMenu Menu(nullptr);
  auto* Popper = new TComponent(nullptr);
  Menu.SetPopupComponent(Popper);
  EXPECT_EQ(Menu.PopupComponent(), Popper);
  // The menu does not own Popper, so it has to drop its pointer when Popper dies or it would be
  // left dangling.
  delete Popper;
  EXPECT_EQ(Menu.PopupComponent(), nullptr);
}

}  // namespace
