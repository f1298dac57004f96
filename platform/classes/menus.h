// Menus: TMenuItem (a caption, flags and a click action, with sub-items) and
// TPopupMenu (a tree of items shown at a screen point).
//
// A chosen item does not run while the menu is open: its command is posted
// to the class library's hidden popup window and runs when the thread's
// message loop dispatches it. A failure there goes to the application's
// error box (Application->HandleException).
#pragma once

#include <string>
#include <vector>

#include "platform/classes/classes.h"

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* AOwner);
  // Leaves its parent item and frees its sub-items.
  ~TMenuItem() override;

  // "-" makes the item a separator line.
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& Value) { FCaption = Value; }
  bool IsLine() const { return FCaption == "-"; }

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value) { FChecked = Value; }
  // Drawn bold; the item a tray icon's double click runs.
  bool Default() const { return FDefault; }
  void SetDefault(bool Value) { FDefault = Value; }

  // Number that identifies the item to the menu back end and in the posted
  // command; unique among the items alive, never 0.
  UINT Command() const { return FCommand; }

  // Sub-items. The item takes charge of what is added: a sub-item is freed
  // with it unless it is removed first. Index errors and adding an item
  // that already has a parent raise Exception.
  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int Index) const;
  TMenuItem* Parent() const { return FParent; }
  int IndexOf(const TMenuItem* Item) const;
  void Add(TMenuItem* Item);
  void Insert(int Index, TMenuItem* Item);
  // Takes the item out without freeing it.
  void Delete(int Index);
  void Remove(TMenuItem* Item);

  // Runs OnClick, when assigned, if the item is enabled.
  virtual void Click();

  TNotifyEvent OnClick;

 private:
  std::string FCaption;
  bool FEnabled = true;
  bool FChecked = false;
  bool FDefault = false;
  UINT FCommand = 0;
  TMenuItem* FParent = nullptr;
  std::vector<TMenuItem*> FItems;
};

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* AOwner);
  ~TPopupMenu() override;

  // The top-level items hang under this root item, which the menu owns.
  TMenuItem* Items() const { return FItems; }

  // Whether a right click on the control that carries the menu pops it up.
  bool AutoPopup() const { return FAutoPopup; }
  void SetAutoPopup(bool Value) { FAutoPopup = Value; }

  // The component that popped the menu up last; forgotten when that
  // component is destroyed.
  TComponent* PopupComponent() const { return FPopupComponent; }
  void SetPopupComponent(TComponent* Value);

  // Shows the menu at screen point X, Y and returns once it has closed. The
  // chosen item's click runs later, from the message loop.
  virtual void Popup(int X, int Y);

  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TMenuItem* FItems;
  bool FAutoPopup = true;
  TComponent* FPopupComponent = nullptr;
};

// The class library's hidden window that receives the commands of chosen
// menu items; made on first use, on the calling (main) thread.
HWND PopupListWindow();
