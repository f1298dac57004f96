// quorvane-textwin FILE: a window with a text area that takes the keyboard
// focus and saves its whole text to FILE after every change, so a script
// can see what was typed into it.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string OutPath;

void Save(GtkTextBuffer* Buffer, gpointer) {
  GtkTextIter Start, End;
  gtk_text_buffer_get_bounds(Buffer, &Start, &End);
  gchar* Text = gtk_text_buffer_get_text(Buffer, &Start, &End, FALSE);
  // Written whole and renamed, so a reader never sees half a file.
  std::string Temp = OutPath + ".tmp";
  if (FILE* F = std::fopen(Temp.c_str(), "w")) {
    std::fputs(Text, F);
    std::fclose(F);
    std::rename(Temp.c_str(), OutPath.c_str());
  }
  g_free(Text);
}

// With no window manager nothing gives the window the focus.
gboolean Focus(GtkWidget* Window, GdkEvent*, gpointer) {
  gdk_window_focus(gtk_widget_get_window(Window), GDK_CURRENT_TIME);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvane-textwin FILE\n");
    return 2;
  }
  OutPath = argv[1];
  GtkWidget* Window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(Window), "Texto digitado");
  gtk_window_set_default_size(GTK_WINDOW(Window), 420, 160);
  gtk_window_move(GTK_WINDOW(Window), 300, 80);
  GtkWidget* View = gtk_text_view_new();
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(View), TRUE);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(View), 6);
  gtk_container_add(GTK_CONTAINER(Window), View);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(View)), "changed", G_CALLBACK(Save), nullptr);
  g_signal_connect(Window, "map-event", G_CALLBACK(Focus), nullptr);
  g_signal_connect(Window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  Save(gtk_text_view_get_buffer(GTK_TEXT_VIEW(View)), nullptr);
  gtk_widget_show_all(Window);
  gtk_widget_grab_focus(View);
  gtk_main();
}
