/*
 * Keeps trees of menu items, shows them through the back end and runs the chosen item's click
 * later. Each item registers under a 16-bit command when built and leaves the register when
 * destroyed. Popup copies the tree into plain entries, waits for the back end to return a command
 * and posts it to a hidden window, whose procedure looks the item up again and clicks it.
 */
#include "platform/classes/menus.h"

#include <algorithm>
#include <unordered_map>

#include "platform/backend/backend.h"
#include "platform/classes/application.h"
#include "platform/classes/menu_backend.h"
#include "platform/messages/messages.h"
#include "platform/runtime/runtime.h"

namespace {

// Live items by command, so that a command posted for an item freed before
// it was dispatched finds nothing instead of a dead object.
std::unordered_map<UINT, TMenuItem*>& ItemsByCommand() {
  // Never freed, so that an item destroyed while the program exits can still take itself out of
  // the map.
  static auto* Map = new std::unordered_map<UINT, TMenuItem*>;
  return *Map;
}

// Commands stay within 16 bits, as menu identifiers do.
UINT NewCommand(TMenuItem* Item) {
  static UINT Next = 0;
  auto& Map = ItemsByCommand();
  do {
    // Runs from 1 to 65535 and back to 1 (65535 % 65535 + 1), skipping 0, which Popup reads as no
    // choice.
    Next = Next % 0xFFFF + 1;
  } while (Map.count(Next));
  Map[Next] = Item;
  return Next;
}

void CheckIndex(int Index, int Count) {
  if (Index < 0 || Index >= Count) throw Exception("List index out of bounds (" + IntToStr(Index) + ")");
}

std::vector<BackendMenuItem> Describe(const TMenuItem* Parent) {
  std::vector<BackendMenuItem> Items;
  for (int I = 0; I < Parent->Count(); ++I) {
    const TMenuItem* Item = Parent->Items(I);
    BackendMenuItem Entry;
    Entry.Caption = Item->Caption();
    Entry.Command = Item->Command();
    Entry.Separator = Item->IsLine();
    Entry.Enabled = Item->Enabled();
    Entry.Checked = Item->Checked();
    Entry.Default = Item->Default();
    Entry.Items = Describe(Item);
    Items.push_back(std::move(Entry));
  }
  return Items;
}

LRESULT PopupListProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg != WM_COMMAND) return DefWindowProcA(Wnd, Msg, WParam, LParam);
  auto Found = ItemsByCommand().find(static_cast<UINT>(WParam & 0xFFFF));
  if (Found == ItemsByCommand().end()) return 0;
  // Nothing may leave a window procedure: a failing click is the
  // application's to report.
  try {
    Found->second->Click();
  } catch (...) {
    Application->HandleException(Found->second);
  }
  return 0;
}

}  // namespace

HWND PopupListWindow() {
  static HWND Window = 0;
  // A window destroyed since the last call is replaced by a new one.
  if (Window && IsWindow(Window)) return Window;
  static const char ClassName[] = "TPopupListWindow";
  WNDCLASSA Existing;
  if (!GetClassInfoA(0, ClassName, &Existing)) {
    WNDCLASSA Class{};
    Class.lpfnWndProc = PopupListProc;
    Class.lpszClassName = ClassName;
    RegisterClassA(&Class);
  }
  Window = CreateWindowExA(WS_EX_TOOLWINDOW, ClassName, "", WS_POPUP, 0, 0, 0, 0, 0, 0, 0, nullptr);
  return Window;
}

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), FCommand(NewCommand(this)) {}

TMenuItem::~TMenuItem() {
  ItemsByCommand().erase(FCommand);
  if (FParent) FParent->Remove(this);
  while (!FItems.empty()) {
    TMenuItem* Child = FItems.back();
    FItems.pop_back();
    // Cleared first, or the child's destructor would call Remove here, no longer find itself in
    // FItems and throw out of a destructor.
    Child->FParent = nullptr;
    delete Child;
  }
}

TMenuItem* TMenuItem::Items(int Index) const {
  CheckIndex(Index, Count());
  return FItems[static_cast<std::size_t>(Index)];
}

int TMenuItem::IndexOf(const TMenuItem* Item) const {
  auto Found = std::find(FItems.begin(), FItems.end(), Item);
  return Found == FItems.end() ? -1 : static_cast<int>(Found - FItems.begin());
}

void TMenuItem::Add(TMenuItem* Item) { Insert(Count(), Item); }

void TMenuItem::Insert(int Index, TMenuItem* Item) {
  if (!Item) throw Exception("Menu item is nil");
  if (Item->FParent) throw Exception("Menu inserted twice");
  // Index may equal Count(), which appends: Add relies on it.
  if (Index < 0 || Index > Count()) throw Exception("Menu index out of range");
  // Looks for Item in this item and its ancestors. With B under the root A, inserting A into B
  // passes the parent check, as A has none, but is caught at the second step; such a cycle would
  // make Describe recurse without end.
  for (const TMenuItem* Up = this; Up; Up = Up->FParent)
    if (Up == Item) throw Exception("Menu inserted into itself");
  FItems.insert(FItems.begin() + Index, Item);
  Item->FParent = this;
}

void TMenuItem::Delete(int Index) {
  CheckIndex(Index, Count());
  TMenuItem* Item = FItems[static_cast<std::size_t>(Index)];
  FItems.erase(FItems.begin() + Index);
  Item->FParent = nullptr;
}

void TMenuItem::Remove(TMenuItem* Item) {
  int Index = IndexOf(Item);
  if (Index < 0) throw Exception("Menu item not found");
  Delete(Index);
}

void TMenuItem::Click() {
  // Tested again at dispatch, since the item may have been disabled after it was chosen.
  if (FEnabled && OnClick.Assigned()) OnClick(this);
}

// The root item has no owner, so freeing it falls to the menu's destructor.
TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(nullptr)) {}

TPopupMenu::~TPopupMenu() { delete FItems; }

void TPopupMenu::SetPopupComponent(TComponent* Value) {
  if (Value == FPopupComponent) return;
  FPopupComponent = Value;
  if (Value) Value->FreeNotification(this);
}

void TPopupMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FPopupComponent) FPopupComponent = nullptr;
}

void TPopupMenu::Popup(int X, int Y) {
  HWND Window = PopupListWindow();
  UINT Command = Backend().PopupMenu(Window, Describe(FItems), X, Y);
  if (Command != 0) PostMessageA(Window, WM_COMMAND, Command, 0);
}
