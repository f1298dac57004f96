// The toolkit's box piece: message boxes as GtkMessageDialog, run in a modal
// loop that keeps the thread's queue moving, so the tray icon works while a
// box is open.
#include <memory>
#include <vector>

#include "platform/desktop/gui/desktop_boxes.h"
#include "platform/desktop/gui/desktop_gtk_main.h"
#include "platform/desktop/gui/desktop_gtk_widgets.h"
#include "platform/desktop/gui/desktop_gui_state.h"
#include "platform/keyboard/keyboard.h"
#include "platform/runtime/runtime.h"

#include "platform/desktop/gui/desktop_gtk.h"
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

// What closing the box (Escape, the window manager) answers; 0 when the box
// cannot be closed that way, as a box without Cancel cannot on Windows.
int CloseAnswer(const std::vector<DesktopBoxButton>& Buttons) {
  if (Buttons.size() == 1) return Buttons[0].Answer;
  for (auto& B : Buttons)
    if (B.Answer == IDCANCEL) return IDCANCEL;
  return 0;
}

GtkMessageType IconOf(UINT Type) {
  switch (Type & 0xF0) {
    case MB_ICONHAND: return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION: return GTK_MESSAGE_QUESTION;
    case MB_ICONEXCLAMATION: return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
  }
}

// The picture of a message type. GTK 3.24 draws none in a message dialog,
// so it goes in front of the text as the box's own image: the theme's icon
// when there is one, else a plain sign of the same meaning.
struct TypeIcon {
  const char* Name;      // icon theme name
  const char* Sign;      // fallback text
  const char* Colour;    // of the fallback
};

const TypeIcon* TypeIconOf(GtkMessageType Kind) {
  static const TypeIcon Error{"dialog-error", "X", "#c01c28"};
  static const TypeIcon Warning{"dialog-warning", "!", "#e5a50a"};
  static const TypeIcon Question{"dialog-question", "?", "#1c71d8"};
  static const TypeIcon Information{"dialog-information", "i", "#1c71d8"};
  switch (Kind) {
    case GTK_MESSAGE_ERROR: return &Error;
    case GTK_MESSAGE_WARNING: return &Warning;
    case GTK_MESSAGE_QUESTION: return &Question;
    case GTK_MESSAGE_INFO: return &Information;
    default: return nullptr;
  }
}

GtkWidget* TypeImage(const TypeIcon& Icon) {
  GtkIconTheme* Theme = gtk_icon_theme_get_default();
  const std::string Symbolic = std::string(Icon.Name) + "-symbolic";
  for (const std::string& Name : {std::string(Icon.Name), Symbolic})
    if (gtk_icon_theme_has_icon(Theme, Name.c_str())) return gtk_image_new_from_icon_name(Name.c_str(), GTK_ICON_SIZE_DIALOG);
  GtkWidget* Sign = gtk_label_new(nullptr);
  char* Markup = g_markup_printf_escaped("<span size=\"xx-large\" weight=\"bold\" foreground=\"%s\">%s</span>",
                                         Icon.Colour, Icon.Sign);
  gtk_label_set_markup(GTK_LABEL(Sign), Markup);
  g_free(Markup);
  gtk_widget_set_size_request(Sign, 48, 48);
  return Sign;
}

// Puts the type's picture to the left of the text.
void AddTypeImage(GtkWidget* Box, GtkMessageType Kind) {
  const TypeIcon* Icon = TypeIconOf(Kind);
  if (Icon == nullptr) return;
  GtkWidget* Text = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(Box));
  GtkWidget* Row = gtk_widget_get_parent(Text);
  if (!GTK_IS_BOX(Row)) return;
  GtkWidget* Image = TypeImage(*Icon);
  gtk_widget_set_valign(Image, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(Row), Image, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(Row), Image, 0);
}

struct BoxRun {
  int Answer = 0;
  int Closing = 0;
};

void OnResponse(GtkDialog*, gint Response, gpointer Data) {
  auto* R = static_cast<BoxRun*>(Data);
  if (Response > 0)
    R->Answer = Response;
  else if (Response == GTK_RESPONSE_DELETE_EVENT && R->Closing != 0)
    R->Answer = R->Closing;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer Data) {
  auto* R = static_cast<BoxRun*>(Data);
  if (R->Closing != 0) R->Answer = R->Closing;
  return TRUE;
}

// The window that had the keyboard focus before the box, as the X server
// sees it: any client's window, not only ours.
struct SavedFocus {
  Window Focus = None;
  int Revert = RevertToParent;
};

Display* GuiDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

SavedFocus SaveFocus() {
  SavedFocus Saved;
  // A compositor gives the focus back by itself.
  if (DesktopOnWayland()) return Saved;
  XGetInputFocus(GuiDisplay(), &Saved.Focus, &Saved.Revert);
  return Saved;
}

// Hands the focus back to where it was when the box opened, if that window
// is still there and viewable; with no window manager nothing else would,
// and the keys the reader types next would go to the root window. Returns
// whether it did. The server has taken the change when this returns, so
// keys sent afterwards on any connection go to that window.
bool RestoreFocus(const SavedFocus& Saved) {
  if (Saved.Focus == None || Saved.Focus == PointerRoot) return false;
  GdkDisplay* Gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(Gdk);
  XWindowAttributes Attributes;
  bool Viewable = XGetWindowAttributes(GuiDisplay(), Saved.Focus, &Attributes) != 0 &&
                  Attributes.map_state == IsViewable;
  if (Viewable) XSetInputFocus(GuiDisplay(), Saved.Focus, Saved.Revert, CurrentTime);
  XSync(GuiDisplay(), False);
  // A window that vanished meanwhile makes the calls fail; that is no error.
  bool Failed = gdk_x11_display_error_trap_pop(Gdk) != 0;
  return Viewable && !Failed;
}

int ShowOnGuiThread(const std::string& Text, const std::string& Caption, UINT Type) {
  const SavedFocus Before = SaveFocus();
  auto Buttons = DesktopBoxButtons(Type);
  BoxRun Run;
  Run.Closing = CloseAnswer(Buttons);
  GtkWindow* Parent = DesktopFormWindow(DesktopTopForm());
  GtkWidget* Box = gtk_message_dialog_new(Parent, GTK_DIALOG_MODAL, IconOf(Type), GTK_BUTTONS_NONE, "%s",
                                          Cp1252ToUtf8(Text).c_str());
  g_object_ref_sink(Box);
  AddTypeImage(Box, IconOf(Type));
  gtk_window_set_title(GTK_WINDOW(Box), Cp1252ToUtf8(Caption).c_str());
  gtk_window_set_position(GTK_WINDOW(Box), Parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(Box), TRUE);
  gtk_window_group_add_window(DesktopWindowGroup(), GTK_WINDOW(Box));
  for (auto& B : Buttons) gtk_dialog_add_button(GTK_DIALOG(Box), B.Label, B.Answer);
  gtk_dialog_set_default_response(GTK_DIALOG(Box), DesktopBoxDefaultAnswer(Type));
  g_signal_connect(Box, "response", G_CALLBACK(OnResponse), &Run);
  g_signal_connect(Box, "delete-event", G_CALLBACK(OnDelete), &Run);
  DesktopFocusWhenMapped(Box);
  gtk_widget_show_all(Box);
  DesktopUserTurnedAway();
  gtk_window_present(GTK_WINDOW(Box));
  if (!DesktopModalLoop([&] { return Run.Answer != 0; })) {
    Run.Answer = Run.Closing ? Run.Closing : Buttons[0].Answer;
    // The program is ending: whoever waits for this box (the reader, with
    // the rest of a scan) must type nothing more.
    ReleaseInjectedKeys();
  }
  g_signal_handlers_disconnect_by_data(Box, &Run);
  gtk_widget_destroy(Box);
  g_object_unref(Box);
  // The toolkit sends the box's removal only when this thread next waits,
  // while the caller (the reader) types on a connection of its own as soon
  // as this returns: without the round trip its next keys can reach the
  // closing box instead of the window the focus goes back to.
  gdk_display_sync(gdk_display_get_default());
  // The window that had the focus gets it back; failing that, the form
  // below, as a window manager would give it.
  if (!RestoreFocus(Before))
    if (GtkWindow* Top = DesktopFormWindow(DesktopTopForm())) gtk_window_present(Top);
  return Run.Answer;
}

class GtkBoxes : public DesktopBoxes {
 public:
  int Show(const std::string& Text, const std::string& Caption, UINT Type) override {
    return ShowOnGuiThread(Text, Caption, Type);
  }
};

}  // namespace

std::unique_ptr<DesktopBoxes> MakeGtkBoxes() { return std::make_unique<GtkBoxes>(); }
