#pragma once

// Icons of the desktop's icon theme, named by address in documents:
//   icon:NAME                 the theme's NAME at 16 px
//   icon:NAME?size=N          at N px (1 to 512)
//   icon:NAME?color=#rrggbb   a symbolic icon drawn in that colour
// (both may be given, in any order, joined by "&"; "#" may be written
// "%23"). NAME is a freedesktop icon name: letters, digits, "-", "_", ".".
// Without a colour a symbolic icon takes the colour of the element that
// shows it (the renderer adds it to the address), else the theme's own.
// GTK main thread.

#include <cstdint>
#include <string>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _GtkWidget GtkWidget;

namespace sciter {
namespace engine {

struct IconAddress {
  std::string name;
  int size = 16;
  bool hasColor = false;
  uint32_t color = 0; // 0xRRGGBB
};

// True for an address of the icon: scheme.
bool isIconAddress(const std::string& url);
// Reads an icon: address; false (with `why`) when it is malformed.
bool parseIconAddress(const std::string& url, IconAddress& out, std::string& why);
// The address with the colour added, unless it names one already.
std::string withIconColor(const std::string& url, uint32_t rgb);
// The icon drawn from the theme of the widget's screen, or null when the
// theme has no such icon. The caller owns the surface.
cairo_surface_t* loadIcon(const IconAddress& icon, GtkWidget* widget);

// The application's icon at the sizes the UI archive holds
// (images/app-icon-16.png, -24, -32, -48, -64, -128, -256; PNG) becomes the
// window's icon; a window of an archive without them keeps the desktop's
// default. Read once per opened archive.
void setWindowIcon(GtkWidget* window);

} // namespace engine
} // namespace sciter
