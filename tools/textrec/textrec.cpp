// quorvane-textrec [-o LOG] [-s TEXT] [-t TITLE]
//
// Opens a GTK window (X11 or Wayland, as GDK chooses) with a text view that
// takes the keyboard focus, and writes one line per event to LOG (standard
// output by default), flushed at once:
//
//   ready                                   the view has the keyboard focus
//   focus <TAB> in|out                      later focus changes
//   key <TAB> keyval name <TAB> state       every key press, before the view
//   commit <TAB> text                       text the view inserted
//   delete <TAB> text                       text the view removed
//
// "commit" is the text after the input method and dead keys, as a user would
// see it typed; "key" lines show chords (Control+A) and named keys that type
// no text. state is the GDK modifier mask in hexadecimal. Text is UTF-8 with
// "\" written "\\" and control characters as "\xNN".
//
// With -s, the view's whole text is also written to TEXT after every change
// (whole and renamed, so a reader never sees half a file).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/recording/recording.h"

namespace {

FILE* Log = stdout;
std::string TextPath;
bool Ready = false;

void Line(const std::string& Text) {
  std::fputs(Text.c_str(), Log);
  std::fputc('\n', Log);
  std::fflush(Log);
}

void SaveText(GtkTextBuffer* Buffer) {
  if (TextPath.empty()) return;
  GtkTextIter Start, End;
  gtk_text_buffer_get_bounds(Buffer, &Start, &End);
  gchar* Text = gtk_text_buffer_get_text(Buffer, &Start, &End, FALSE);
  std::string Temp = TextPath + ".tmp";
  if (FILE* F = std::fopen(Temp.c_str(), "w")) {
    std::fputs(Text, F);
    std::fclose(F);
    std::rename(Temp.c_str(), TextPath.c_str());
  }
  g_free(Text);
}

// Connected before the default handler, so the removed text is still there.
void OnInsert(GtkTextBuffer*, GtkTextIter*, gchar* Text, gint Length, gpointer) {
  const std::string_view Inserted =
      Length < 0 ? std::string_view(Text) : std::string_view(Text, static_cast<std::size_t>(Length));
  Line("commit\t" + EscapeRecorded(Inserted));
}

void OnDelete(GtkTextBuffer*, GtkTextIter* Start, GtkTextIter* End, gpointer) {
  gchar* Text = gtk_text_iter_get_text(Start, End);
  Line("delete\t" + EscapeRecorded(Text));
  g_free(Text);
}

void OnChanged(GtkTextBuffer* Buffer, gpointer) { SaveText(Buffer); }

gboolean OnKey(GtkWidget*, GdkEventKey* Event, gpointer) {
  const char* Name = gdk_keyval_name(Event->keyval);
  char Buf[160];
  std::snprintf(Buf, sizeof Buf, "key\t%s\t%x", Name ? Name : "?", Event->state);
  Line(Buf);
  return FALSE;
}

gboolean OnFocus(GtkWidget*, GdkEventFocus* Event, gpointer) {
  if (Event->in && !Ready) {
    Ready = true;
    Line("ready");
  } else {
    Line(Event->in ? "focus\tin" : "focus\tout");
  }
  return FALSE;
}

// With no window manager (bare X server) nothing gives the window the focus.
gboolean OnMap(GtkWidget* Window, GdkEvent*, gpointer) {
  gdk_window_focus(gtk_widget_get_window(Window), GDK_CURRENT_TIME);
  return FALSE;
}

int Usage() {
  std::fprintf(stderr, "usage: quorvane-textrec [-o LOG] [-s TEXT] [-t TITLE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* LogPath = nullptr;
  const char* Title = "quorvane-textrec";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) LogPath = argv[++i];
    else if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) TextPath = argv[++i];
    else if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc) Title = argv[++i];
    else return Usage();
  }
  if (LogPath && !(Log = std::fopen(LogPath, "w"))) {
    std::perror(LogPath);
    return 1;
  }
  GtkWidget* Window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(Window), Title);
  gtk_window_set_default_size(GTK_WINDOW(Window), 420, 160);
  GtkWidget* View = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(Window), View);
  GtkTextBuffer* Buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(View));
  g_signal_connect(Buffer, "insert-text", G_CALLBACK(OnInsert), nullptr);
  g_signal_connect(Buffer, "delete-range", G_CALLBACK(OnDelete), nullptr);
  g_signal_connect(Buffer, "changed", G_CALLBACK(OnChanged), nullptr);
  g_signal_connect(View, "key-press-event", G_CALLBACK(OnKey), nullptr);
  g_signal_connect(View, "focus-in-event", G_CALLBACK(OnFocus), nullptr);
  g_signal_connect(View, "focus-out-event", G_CALLBACK(OnFocus), nullptr);
  g_signal_connect(Window, "map-event", G_CALLBACK(OnMap), nullptr);
  g_signal_connect(Window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  SaveText(Buffer);
  gtk_widget_show_all(Window);
  gtk_widget_grab_focus(View);
  gtk_main();
  return 0;
}
