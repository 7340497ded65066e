/*
 * Turns icon: addresses into drawn icons and gives windows the application's icon. An address is
 * first recognised by its scheme, may get a colour added by withIconColor(), is then split and
 * checked by parseIconAddress(), and the resulting name, size and colour are what loadIcon() looks
 * up in the desktop's theme. setWindowIcon() stands apart: it reads PNG files from the UI archive
 * and keeps them in static variables for later windows.
 */
#include "UIEngine/Icons.h"

#include "UIValue/Archive.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sciter {
namespace engine {

namespace {

constexpr const char kScheme[] = "icon:";
// Less one for the terminating zero that sizeof counts: 5.
constexpr size_t kSchemeLength = sizeof kScheme - 1;
constexpr int kMaxSize = 512;

bool nameChar(char c) {
  return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.';
}

// Reads "#rrggbb" or "#rgb", with "#" also written "%23"; "%231af" becomes "#1af", then "#11aaff",
// and gives 0x11AAFF. On failure `out` is left as it was.
bool readColor(std::string v, uint32_t& out) {
  if (v.compare(0, 3, "%23") == 0) v.replace(0, 3, "#");
  if ((v.size() != 7 && v.size() != 4) || v[0] != '#') return false;
  for (size_t i = 1; i < v.size(); ++i)
    if (!g_ascii_isxdigit(v[i])) return false;
  if (v.size() == 4) // #rgb is #rrggbb with each digit twice
    v = std::string("#") + v[1] + v[1] + v[2] + v[2] + v[3] + v[3];
  out = static_cast<uint32_t>(std::strtoul(v.c_str() + 1, nullptr, 16));
  return true;
}

} // namespace

// The scheme matches in any letter case, so "ICON:name" counts too.
bool isIconAddress(const std::string& url) {
  return g_ascii_strncasecmp(url.c_str(), kScheme, kSchemeLength) == 0;
}

// `out` is reset first and filled on the way, so after a false return it may hold part of an
// address and must not be used. A parameter given twice takes its last value.
bool parseIconAddress(const std::string& url, IconAddress& out, std::string& why) {
  out = IconAddress();
  if (!isIconAddress(url)) {
    why = "not an icon: address";
    return false;
  }
  const size_t q = url.find('?', kSchemeLength);
  out.name =
      url.substr(kSchemeLength, q == std::string::npos ? std::string::npos : q - kSchemeLength);
  if (out.name.empty() || out.name.size() > 128) {
    why = "no icon name";
    return false;
  }
  for (char c : out.name)
    if (!nameChar(c)) {
      why = "an icon name holds letters, digits, '-', '_' and '.' only";
      return false;
    }
  if (q == std::string::npos) return true;
  size_t at = q + 1;
  // The bound includes url.size() so that an address ending in "?" or "&" yields one last empty
  // item, which is ignored; `at` then passes the end and the loop stops.
  while (at <= url.size()) {
    size_t end = url.find('&', at);
    if (end == std::string::npos) end = url.size();
    const std::string item = url.substr(at, end - at);
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string v = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    if (key == "size") {
      char* stop = nullptr;
      const long n = v.empty() ? 0 : std::strtol(v.c_str(), &stop, 10);
      // `stop` stays null for an empty value and points at the first unread character otherwise,
      // so both "size=" and "size=24px" are refused.
      if (!stop || *stop || n < 1 || n > kMaxSize) {
        why = "an icon's size is a number from 1 to 512";
        return false;
      }
      out.size = static_cast<int>(n);
    } else if (key == "color") {
      if (!readColor(v, out.color)) {
        why = "an icon's colour is #rrggbb";
        return false;
      }
      out.hasColor = true;
    } else if (!item.empty()) {
      why = "unknown icon parameter " + key;
      return false;
    }
    at = end + 1;
  }
  return true;
}

// Given "icon:go-home?size=24" and 0xFF0000 it returns "icon:go-home?size=24&color=%23ff0000". An
// address of another scheme, or one that has a colour, comes back unchanged.
std::string withIconColor(const std::string& url, uint32_t rgb) {
  if (!isIconAddress(url)) return url;
  const size_t q = url.find('?');
  if (q != std::string::npos) {
    for (size_t at = q + 1; at < url.size();) {
      if (url.compare(at, 6, "color=") == 0) return url;
      const size_t amp = url.find('&', at);
      if (amp == std::string::npos) break;
      at = amp + 1;
    }
  }
  char color[16];
  // The doubled "%%" prints one "%", so "#" goes out as "%23", which readColor() turns back. The
  // mask keeps the number to the six digits it expects.
  std::snprintf(color, sizeof color, "color=%%23%06x", rgb & 0xFFFFFFu);
  return url + (q == std::string::npos ? "?" : "&") + color;
}

cairo_surface_t* loadIcon(const IconAddress& icon, GtkWidget* widget) {
  GtkIconTheme* theme = widget && gtk_widget_has_screen(widget)
                            ? gtk_icon_theme_get_for_screen(gtk_widget_get_screen(widget))
                            : gtk_icon_theme_get_default();
  GtkIconInfo* info =
      gtk_icon_theme_lookup_icon(theme, icon.name.c_str(), icon.size, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return nullptr;
  GdkPixbuf* pb = nullptr;
  GError* error = nullptr;
  // Only symbolic icons are recoloured: the address's colour comes first, then the widget's text
  // colour in its current state, then black. Other icons ignore the colour.
  if (gtk_icon_info_is_symbolic(info)) {
    GdkRGBA fg{0, 0, 0, 1};
    if (icon.hasColor) {
      fg.red = ((icon.color >> 16) & 0xFF) / 255.0;
      fg.green = ((icon.color >> 8) & 0xFF) / 255.0;
      fg.blue = (icon.color & 0xFF) / 255.0;
    } else if (widget) {
      GtkStyleContext* sc = gtk_widget_get_style_context(widget);
      gtk_style_context_get_color(sc, gtk_style_context_get_state(sc), &fg);
    }
    pb = gtk_icon_info_load_symbolic(info, &fg, nullptr, nullptr, nullptr, nullptr, &error);
  } else {
    pb = gtk_icon_info_load_icon(info, &error);
  }
  if (error) g_error_free(error);
  g_object_unref(info);
  if (!pb) return nullptr;
  cairo_surface_t* s = gdk_cairo_surface_create_from_pixbuf(pb, 1, nullptr);
  // The surface has its own copy of the pixels, so the pixbuf can go.
  g_object_unref(pb);
  return s;
}

void setWindowIcon(GtkWidget* window) {
  static const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  static unsigned readFrom = 0; // the archive's serial
  static bool read = false;
  static GList* icons = nullptr;
  archive& a = archive::instance();
  // The serial changes what counts as read: another archive drops the old list and loads anew.
  // `read` covers the first call, when no serial has been noted yet.
  if (!read || a.serial() != readFrom) {
    g_list_free_full(icons, g_object_unref);
    icons = nullptr;
    readFrom = a.serial();
    read = true;
    for (int size : sizes) {
      const std::string path = "images/app-icon-" + std::to_string(size) + ".png";
      aux::bytes item = a.get(std::u16string(path.begin(), path.end()));
      if (item.empty()) continue;
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
      if (!loader) continue;
      bool good = gdk_pixbuf_loader_write(loader, item.start, item.length, nullptr);
      // The close stands left of && so that it runs even after a failed write.
      good = gdk_pixbuf_loader_close(loader, nullptr) && good;
      GdkPixbuf* pb = good ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
      // The pixbuf belongs to the loader, so it needs a reference of its own before the loader is
      // released. A size that is missing or fails to decode is passed over and the others still
      // load.
      if (pb) icons = g_list_append(icons, g_object_ref(pb));
      g_object_unref(loader);
    }
  }
  if (icons && window && GTK_IS_WINDOW(window)) gtk_window_set_icon_list(GTK_WINDOW(window), icons);
}

} // namespace engine
} // namespace sciter
