// The one place where the desktop back end is put together, and the form and
// menu calls of the core routed to their pieces.
#include "platform/desktop/desktop_pieces.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/desktop/gui/desktop_menus.h"
#include "platform/desktop/trays/desktop_trays.h"

namespace {

// A tray that cannot show anything, should no kind serve: the program still
// runs (and can be ended by a signal).
class NoTray : public DesktopTray {
 public:
  const char* Name() const override { return "none"; }
  bool Add(const DesktopTrayIcon&) override { return false; }
  void Modify(const DesktopTrayIcon&, UINT) override {}
  void Delete(const DesktopTrayIcon&) override {}
};

// The tray the shell talks to: it hands every call to the chosen kind and
// keeps the icons as they stand, so it can move them when a kind that is
// preferred starts serving (or the chosen one stops).
class ChosenTray : public DesktopTray {
 public:
  ChosenTray() { Current = Choose(); }

  const char* Name() const override { return Current->Name(); }

  bool Add(const DesktopTrayIcon& Icon) override {
    if (!Current->Add(Icon)) return false;
    Icons[{Icon.Wnd, Icon.Id}] = Icon;
    return true;
  }

  void Modify(const DesktopTrayIcon& Icon, UINT Changed) override {
    Icons[{Icon.Wnd, Icon.Id}] = Icon;
    Current->Modify(Icon, Changed);
  }

  void Delete(const DesktopTrayIcon& Icon) override {
    Current->Delete(Icon);
    Icons.erase({Icon.Wnd, Icon.Id});
  }

 private:
  // Makes kinds in order of preference until one serves; the others stay
  // unmade. The first that serves, else the first that exists (its icons
  // wait for a host), else none.
  DesktopTray* Choose() {
    for (DesktopTray* T : Made)
      if (T->Serving()) return T;
    while (Next < std::size(DesktopTrayKinds)) {
      std::unique_ptr<DesktopTray> T = DesktopTrayKinds[Next++]();
      if (!T) continue;
      T->OnServingChanged([this] { Reconsider(); });
      Made.push_back(T.release());  // lives as long as the process
      if (Made.back()->Serving()) return Made.back();
    }
    if (!Made.empty()) return Made.front();
    static NoTray None;
    return &None;
  }

  void Reconsider() {
    DesktopTray* Best = Choose();
    if (Best == Current) return;
    // A toolkit menu open meanwhile belongs to the menu piece, not to the
    // tray: it stays until the user closes it.
    for (auto& [Key, Icon] : Icons) Current->Delete(Icon);
    Current = Best;
    for (auto& [Key, Icon] : Icons) Current->Add(Icon);
  }

  std::vector<DesktopTray*> Made;  // in order of preference
  size_t Next = 0;                 // the next kind to make
  DesktopTray* Current = nullptr;
  std::map<std::pair<HWND, UINT>, DesktopTrayIcon> Icons;
};

template <class F>
void OnGui(F&& Work) {
  if (!DesktopGuiStart()) return;
  DesktopRunOnGuiThread(Work);
}

}  // namespace

DesktopTray& DesktopTrayPiece() {
  static auto* Tray = new ChosenTray;  // lives as long as the process
  return *Tray;
}

DesktopForms& DesktopFormsPiece() {
  static DesktopForms* Forms = MakeGtkForms().release();
  return *Forms;
}

DesktopBoxes& DesktopBoxesPiece() {
  static DesktopBoxes* Boxes = MakeGtkBoxes().release();
  return *Boxes;
}

// --- The core's seams -------------------------------------------------------

UINT BackendPopupMenu(HWND Owner, const std::vector<BackendMenuItem>& Items, int X, int Y) {
  if (!DesktopGuiStart()) return 0;
  UINT Chosen = 0;
  DesktopRunOnGuiThread([&] { Chosen = DesktopMenusPiece().Popup(Owner, Items, X, Y); });
  return Chosen;
}

void BackendShowForm(HWND Form, const TFormTable& Table, const std::vector<TControlState>& State) {
  OnGui([&] { DesktopFormsPiece().Show(Form, Table, State); });
}

void BackendUpdateFormControl(HWND Form, int Control, const TControlState& State) {
  OnGui([&] { DesktopFormsPiece().Update(Form, Control, State); });
}

void BackendHideForm(HWND Form) {
  OnGui([&] { DesktopFormsPiece().Hide(Form); });
}

void BackendEnableForm(HWND Form, bool Enabled) {
  OnGui([&] { DesktopFormsPiece().Enable(Form, Enabled); });
}

void BackendDestroyForm(HWND Form) {
  OnGui([&] { DesktopFormsPiece().Destroy(Form); });
}

bool BackendFormIdle(HWND) { return false; }
