// The reference of the start benchmark: a bare GTK program that maps one
// window and prints "mapped" when the window is first drawn, then waits for
// stdin to close.

#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean onDraw(GtkWidget* widget, cairo_t*, gpointer) {
  static bool told = false;
  if (!told) {
    told = true;
    std::printf("mapped\n");
    std::fflush(stdout);
  }
  (void)widget;
  return FALSE;
}

gboolean onStdin(GIOChannel*, GIOCondition, gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 420);
  g_signal_connect(window, "draw", G_CALLBACK(&onDraw), nullptr);
  gtk_widget_show_all(window);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &onStdin, nullptr);
  gtk_main();
  g_io_channel_unref(in);
  return 0;
}
