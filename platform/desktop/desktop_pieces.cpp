// The one place where the desktop back end is put together, and the form and
// menu calls of the core routed to their pieces.
#include "platform/desktop/desktop_pieces.h"

#include <memory>

#include "platform/desktop/gui/desktop_gtk_main.h"

std::unique_ptr<DesktopTray> MakeSniTray();
std::unique_ptr<DesktopTray> MakeStatusIconTray();
std::unique_ptr<DesktopMenus> MakeGtkMenus();
std::unique_ptr<DesktopForms> MakeGtkForms();
std::unique_ptr<DesktopBoxes> MakeGtkBoxes();

namespace {

// Trays in order of preference: the first that can serve here is used.
const DesktopTrayFactory Trays[] = {
    MakeSniTray,
    MakeStatusIconTray,
};

// A tray that cannot show anything, should no kind serve: the program still
// runs (and can be ended by a signal).
class NoTray : public DesktopTray {
 public:
  const char* Name() const override { return "none"; }
  bool Add(const DesktopTrayIcon&) override { return false; }
  void Modify(const DesktopTrayIcon&, UINT) override {}
  void Delete(const DesktopTrayIcon&) override {}
};

std::unique_ptr<DesktopMenus>& Menus() {
  static auto* M = new std::unique_ptr<DesktopMenus>;  // lives as long as the process
  return *M;
}

template <class F>
void OnGui(F&& Work) {
  if (!DesktopGuiStart()) return;
  DesktopRunOnGuiThread(Work);
}

}  // namespace

DesktopTray& DesktopTrayPiece() {
  static DesktopTray* Tray = [] {
    for (DesktopTrayFactory Make : Trays)
      if (std::unique_ptr<DesktopTray> T = Make()) return T.release();
    return static_cast<DesktopTray*>(new NoTray);
  }();
  return *Tray;
}

DesktopMenus& DesktopMenusPiece() {
  if (!Menus()) Menus() = MakeGtkMenus();
  return *Menus();
}

void DesktopUseMenus(std::unique_ptr<DesktopMenus> M) { Menus() = std::move(M); }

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
