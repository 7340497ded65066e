#include "Program/Program.h"

#include "CommandLine/CommandLine.h"
#include "Mootline/DesktopEnvironment.h"
#include "UIEngine/Window.h"
#include "UIValue/TextConvert.h"
#include "launcher/Launcher.h"

#include <gtk/gtk.h>

#include <cstdlib>

// X11's threads, in a file of its own (Xlib's macros clash with ours).
void initX11Threads();

namespace {

// Window decorations of our own under Gnome with another window manager
// than Metacity: none of the theme's, no shadows.
void plainDecorations() {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      provider, "decoration { all: unset; margin: 1px; } * { box-shadow: none; }", -1, nullptr);
  if (GdkScreen* screen = gdk_screen_get_default())
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void swallowLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

} // namespace

int programMain(int argc, char** argv) {
  initX11Threads();
  const DesktopEnvironment& desktop = DesktopEnvironment::instance();
  // GTK and the UI engine always run on X11.
  if (desktop.displayServer() == DesktopEnvironment::DisplayServer::Wayland)
    ::setenv("GDK_BACKEND", "x11", 1);

  // The warnings GTK prints while it initialises are swallowed; later ones
  // are printed again.
  g_log_set_handler("Gtk", G_LOG_LEVEL_WARNING, &swallowLog, nullptr);
  gtk_init(&argc, &argv);
  g_log_set_handler("Gtk", G_LOG_LEVEL_WARNING, &g_log_default_handler, nullptr);

  if (desktop.type() == DesktopEnvironment::Gnome &&
      desktop.windowManager() != DesktopEnvironment::WindowManager::Metacity)
    plainDecorations();

  // The arguments GTK left, joined with their boundaries kept; the platform
  // start parses them again.
  Singleton<CommandLine>::inst(false)->parse_cmdline(argc, const_cast<const char**>(argv));

  std::vector<std::u16string>& arguments = sciter::application::argv();
  arguments.clear();
  for (int i = 0; i < argc; ++i)
    arguments.push_back(aux::utf2w(argv[i]));

  kvx::Launcher launcher;
  return launcher.run([] {
    return uimain([] {
      gtk_main();
      return 0;
    });
  });
}
