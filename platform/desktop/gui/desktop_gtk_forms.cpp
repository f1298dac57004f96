// The toolkit's form piece: forms drawn with GTK from their declarative table: a GtkWindow whose
// client area is a GtkFixed holding each control at its table position and
// size. The user's actions go back to the form core, which decides what they
// mean (Enter, Escape and Alt+mnemonic included).
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/desktop/gui/desktop_forms.h"
#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/desktop/gui/desktop_gtk_widgets.h"
#include "platform/desktop/gui/desktop_gui_state.h"
#include "platform/forms/forms_backend.h"
#include "platform/runtime/runtime.h"

#include "platform/desktop/gui/desktop_gtk.h"
#include <gdk/gdkkeysyms.h>

// The focus chain is the one way to give a GtkFixed an explicit tab order.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The table's controls are 21 pixels high at 8 points; the theme's
// defaults are taller, so the form's widgets get compact padding.
const char* FormCss = R"(
.quorvane-form, .quorvane-form * { font-family: Sans; font-size: 8pt; }
.quorvane-form label.bold { font-weight: bold; font-stretch: semi-condensed; }
.quorvane-form button { min-height: 0; min-width: 0; padding: 0 4px; }
.quorvane-form combobox button { padding: 0 2px 0 4px; }
.quorvane-form combobox button box { min-height: 0; }
.quorvane-form combobox arrow { min-width: 10px; min-height: 10px; }
.quorvane-form combobox cellview { min-height: 0; }
)";

struct DesktopForm {
  HWND Handle = 0;
  const TFormTable* Table = nullptr;
  GtkWidget* Window = nullptr;
  std::vector<GtkWidget*> Controls;  // table order; null for none
  bool Enabled = true;
  bool Updating = false;  // changes made from code are not the user's
};

std::map<HWND, std::unique_ptr<DesktopForm>>& Forms() {
  static auto* F = new std::map<HWND, std::unique_ptr<DesktopForm>>;
  return *F;
}

void InstallCss() {
  static bool Done = false;
  if (Done) return;
  Done = true;
  GtkCssProvider* Provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(Provider, FormCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(Provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(Provider);
}

DesktopForm* Find(HWND Handle) {
  auto It = Forms().find(Handle);
  return It == Forms().end() ? nullptr : It->second.get();
}

TShiftState ShiftOf(guint State) {
  TShiftState S;
  if (State & GDK_SHIFT_MASK) S += ssShift;
  if (State & GDK_MOD1_MASK) S += ssAlt;
  if (State & GDK_CONTROL_MASK) S += ssCtrl;
  return S;
}

// The virtual key of the keys a form acts on: Enter, Escape, and letters
// and digits for Alt+mnemonic.
BYTE VirtualKey(guint KeyVal) {
  switch (KeyVal) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: return VK_RETURN;
    case GDK_KEY_Escape: return VK_ESCAPE;
    default: break;
  }
  guint Upper = gdk_keyval_to_upper(KeyVal);
  if ((Upper >= 'A' && Upper <= 'Z') || (Upper >= '0' && Upper <= '9')) return static_cast<BYTE>(Upper);
  return 0;
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* Event, gpointer Data) {
  HWND Handle = static_cast<HWND>(reinterpret_cast<uintptr_t>(Data));
  DesktopForm* F = Find(Handle);
  if (F && !F->Enabled) return TRUE;
  BYTE Vk = VirtualKey(Event->keyval);
  if (Vk == 0) return FALSE;
  // Plain letters are typing for the focused control; only Alt makes them
  // mnemonics.
  if (Vk != VK_RETURN && Vk != VK_ESCAPE && !(Event->state & GDK_MOD1_MASK)) return FALSE;
  // Handled here, before the focused control sees it: Enter in a drop-down
  // would open its list, and GTK's own mnemonics would press twice.
  if (FormKeyPressed(Handle, Vk, ShiftOf(Event->state))) return TRUE;
  // Escape with no cancel button does nothing at all.
  return Vk == VK_ESCAPE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer Data) {
  FormCloseRequested(static_cast<HWND>(reinterpret_cast<uintptr_t>(Data)));
  return TRUE;  // the form core decides; the window stays
}

void OnActiveChanged(GObject* Window, GParamSpec*, gpointer Data) {
  DesktopNoteFormFocus(static_cast<HWND>(reinterpret_cast<uintptr_t>(Data)), gtk_window_is_active(GTK_WINDOW(Window)));
}

struct ControlRef {
  HWND Form;
  int Index;
};

void OnComboChanged(GtkComboBox* Combo, gpointer Data) {
  auto* R = static_cast<ControlRef*>(Data);
  DesktopForm* F = Find(R->Form);
  if (!F || F->Updating) return;
  FormItemChosen(R->Form, R->Index, gtk_combo_box_get_active(Combo));
}

void OnClicked(GtkButton*, gpointer Data) {
  auto* R = static_cast<ControlRef*>(Data);
  FormButtonPressed(R->Form, R->Index);
}

void FreeRef(gpointer Data, GClosure*) { delete static_cast<ControlRef*>(Data); }

GtkWidget* MakeControl(const DesktopForm& F, int Index, const TControlRow& Row) {
  GtkWidget* W = nullptr;
  switch (Row.Kind) {
    case TControlKind::Label: {
      W = gtk_label_new(nullptr);
      gtk_label_set_text_with_mnemonic(GTK_LABEL(W), MnemonicLabel(Row.Caption).c_str());
      gtk_label_set_xalign(GTK_LABEL(W), 0);
      gtk_label_set_yalign(GTK_LABEL(W), 0);
      if (Row.FontStyle.Contains(fsBold)) gtk_style_context_add_class(gtk_widget_get_style_context(W), "bold");
      break;
    }
    case TControlKind::ComboBox: {
      W = gtk_combo_box_text_new();
      for (const auto& Item : Row.Items)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(W), Cp1252ToUtf8(Item).c_str());
      g_signal_connect_data(W, "changed", G_CALLBACK(OnComboChanged), new ControlRef{F.Handle, Index}, FreeRef,
                            GConnectFlags(0));
      break;
    }
    case TControlKind::Button: {
      W = gtk_button_new_with_mnemonic(MnemonicLabel(Row.Caption).c_str());
      g_signal_connect_data(W, "clicked", G_CALLBACK(OnClicked), new ControlRef{F.Handle, Index}, FreeRef,
                            GConnectFlags(0));
      break;
    }
  }
  gtk_widget_set_size_request(W, Row.Width, Row.Height);
  // A combo box takes the focus through the button inside it. Marked
  // focusable itself, it would take the focus back from that button on
  // every Tab, and Tab would never leave it.
  if (Row.Kind != TControlKind::ComboBox) gtk_widget_set_can_focus(W, Row.TabOrder >= 0);
  return W;
}

void Apply(DesktopForm& F, int Index, const TControlState& State) {
  GtkWidget* W = F.Controls[size_t(Index)];
  if (!W || !GTK_IS_COMBO_BOX(W)) return;
  F.Updating = true;
  gtk_combo_box_set_active(GTK_COMBO_BOX(W), State.ItemIndex);
  F.Updating = false;
}

void Build(DesktopForm& F) {
  const TFormRow& Row = F.Table->Form;
  InstallCss();
  F.Window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(F.Window);
  GtkWindow* Win = GTK_WINDOW(F.Window);
  gtk_style_context_add_class(gtk_widget_get_style_context(F.Window), "quorvane-form");
  gtk_window_set_title(Win, Cp1252ToUtf8(Row.Caption).c_str());
  bool Fixed = Row.BorderStyle == bsDialog || Row.BorderStyle == bsSingle || Row.BorderStyle == bsToolWindow;
  gtk_window_set_resizable(Win, !Fixed);
  if (Row.BorderStyle == bsDialog) gtk_window_set_type_hint(Win, GDK_WINDOW_TYPE_HINT_DIALOG);
  // No system menu: ask the window manager for a frame without buttons.
  if (!Row.BorderIcons.Contains(biSystemMenu)) gtk_window_set_deletable(Win, FALSE);
  gtk_window_set_skip_taskbar_hint(Win, Row.BorderStyle == bsDialog);
  if (Row.Position == poScreenCenter || Row.Position == poDesktopCenter || Row.Position == poMainFormCenter ||
      Row.Position == poOwnerFormCenter)
    gtk_window_set_position(Win, GTK_WIN_POS_CENTER);
  gtk_window_group_add_window(DesktopWindowGroup(), Win);

  GtkWidget* Area = gtk_fixed_new();
  gtk_widget_set_size_request(Area, Row.ClientWidth, Row.ClientHeight);
  gtk_container_add(GTK_CONTAINER(F.Window), Area);

  std::vector<std::pair<int, GtkWidget*>> Tabbed;
  for (size_t I = 0; I < F.Table->Controls.size(); ++I) {
    const TControlRow& C = F.Table->Controls[I];
    GtkWidget* W = MakeControl(F, int(I), C);
    gtk_fixed_put(GTK_FIXED(Area), W, C.Left, C.Top);
    F.Controls.push_back(W);
    if (C.TabOrder >= 0) Tabbed.emplace_back(C.TabOrder, W);
  }
  std::stable_sort(Tabbed.begin(), Tabbed.end(), [](auto& A, auto& B) { return A.first < B.first; });
  GList* Chain = nullptr;
  for (auto& [Order, W] : Tabbed) Chain = g_list_append(Chain, W);
  gtk_container_set_focus_chain(GTK_CONTAINER(Area), Chain);
  g_list_free(Chain);

  gpointer Tag = reinterpret_cast<gpointer>(uintptr_t(F.Handle));
  g_signal_connect(F.Window, "key-press-event", G_CALLBACK(OnKeyPress), Tag);
  g_signal_connect(F.Window, "delete-event", G_CALLBACK(OnDelete), Tag);
  g_signal_connect(F.Window, "notify::is-active", G_CALLBACK(OnActiveChanged), Tag);
  DesktopFocusWhenMapped(F.Window);
  gtk_widget_show_all(Area);
  // The first control in tab order starts with the focus (a combo box hands
  // it to the button inside it).
  if (!Tabbed.empty()) gtk_widget_grab_focus(Tabbed.front().second);
  DesktopNoteFormWindow(F.Handle, Win);
}

GtkWindow* TopWindow() { return DesktopFormWindow(DesktopTopForm()); }


class GtkForms : public DesktopForms {
 public:
  void Show(HWND Form, const TFormTable& Table, const std::vector<TControlState>& State) override {
    auto& Slot = Forms()[Form];
    if (!Slot) {
      Slot = std::make_unique<DesktopForm>();
      Slot->Handle = Form;
      Slot->Table = &Table;
      Build(*Slot);
    }
    DesktopForm& F = *Slot;
    for (size_t I = 0; I < State.size() && I < F.Controls.size(); ++I) Apply(F, int(I), State[I]);
    DesktopNoteFormHidden(Form);
    GtkWindow* Below = TopWindow();
    // In front of the other forms, and modal within the program's group
    // only, so the tray icon and its menu stay usable.
    gtk_window_set_transient_for(GTK_WINDOW(F.Window), Below);
    gtk_window_set_modal(GTK_WINDOW(F.Window), TRUE);
    DesktopNoteFormShown(Form);
    DesktopUserTurnedAway();
    gtk_window_present(GTK_WINDOW(F.Window));
  }

  void Update(HWND Form, int Control, const TControlState& State) override {
    DesktopForm* F = Find(Form);
    if (F && Control >= 0 && size_t(Control) < F->Controls.size()) Apply(*F, Control, State);
  }

  void Hide(HWND Form) override {
    DesktopForm* F = Find(Form);
    if (!F) return;
    bool WasTop = DesktopTopForm() == Form;
    DesktopNoteFormHidden(Form);
    gtk_window_set_modal(GTK_WINDOW(F->Window), FALSE);
    gtk_widget_hide(F->Window);
    // The form below gets the focus back, as a window manager would give it.
    if (WasTop && TopWindow()) gtk_window_present(TopWindow());
  }

  // A disabled form is below a modal one, whose grab keeps the mouse from
  // it; its keys are dropped in OnKeyPress.
  void Enable(HWND Form, bool Enabled) override {
    if (DesktopForm* F = Find(Form)) F->Enabled = Enabled;
  }

  void Destroy(HWND Form) override {
    auto It = Forms().find(Form);
    if (It == Forms().end()) return;
    DesktopNoteFormHidden(Form);
    DesktopNoteFormWindow(Form, nullptr);
    g_signal_handlers_disconnect_matched(It->second->Window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(OnActiveChanged), nullptr);
    gtk_widget_destroy(It->second->Window);
    g_object_unref(It->second->Window);
    Forms().erase(It);
  }
};

}  // namespace

std::unique_ptr<DesktopForms> MakeGtkForms() { return std::make_unique<GtkForms>(); }
